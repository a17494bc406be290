/*
 * Checks what becomes of a submitted line, and how turns are started, flushed after a delay and
 * interrupted. A test usually builds a Fakes, puts the app in a state by writing its fields, types
 * a line and calls the function under test, then reads the composer, transcript, queue, toasts and
 * recorded requests. A request waits until reply() or fail() answers it, and the next step follows
 * from that answer, so the order of these calls matters. State lives in the Fakes object, so a
 * scenario that must not inherit anything builds its own.
 */
#include <gtest/gtest.h>


#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "commands/submission.hpp"
#include "support/fakes.hpp"
#include "message_queue/interrupt.hpp"
#include "transcript/local.hpp"
#include "utils/history_persist.hpp"
#include "message_queue/model.hpp"
#include "commands/event/event.hpp"
#include "composer/chat_input.hpp"
#include "event_loop/overlays.hpp"
#include "qarv_code_project/qarv_code_project.hpp"
#include "message_queue/events.hpp"
#include "event_loop/view.hpp"

namespace qarv::commands::submission {
namespace {

using testing::Fakes;
using testing::Json;
using Kind = app::Status::Kind;

// Shared by the cells for a running and for a pending shell. It also answers "/model" there, so
// this reason wins over the general text about slash commands.
constexpr const char* kShellToast =
    "Input cannot be queued while a shell command is pending or running — wait for it to finish.";

// The situation a line is submitted in.
enum class Situation { Idle, Busy, Starting, Paused, QueueNotEmpty, ShellRunning, ShellPending, Compacting,
                       ProjectRequest, Teleport, MutationHeld };

// Changes just the fields that make up one situation and leaves the rest as Fakes built them, so a
// cell's result can be traced to that one cause.
void set_up(Fakes& f, Situation s) {
    switch (s) {
        case Situation::Idle: break;
        case Situation::Busy: f.app.set_status(app::Status::busy(app::Clock::now())); break;
        case Situation::Starting: f.app.set_status(app::Status::starting()); break;
        case Situation::Paused: f.app.queue->paused = true; break;
        // The status is left alone here: a waiting item by itself must be enough to refuse
        // "/model" and "!ls", and with the same text as a busy session.
        case Situation::QueueNotEmpty: {
            message_queue::QueueItem waiting;
            waiting.id = waiting.group = "rs-waiting";
            waiting.text = "waiting";
            f.app.queue->items.push_back(waiting);
            break;
        }
        // A running shell and a pending one are told apart by two different fields, so each needs
        // its own situation even though the expected toast is the same.
        case Situation::ShellRunning: f.app.shell.operation_id = "rs-op"; break;
        case Situation::ShellPending: f.app.shell.pending = "ls"; break;
        case Situation::Compacting: f.app.session.compacting = true; break;
        case Situation::ProjectRequest: f.app.project_picker->busy = true; break;
        case Situation::Teleport: f.app.teleport_operation = teleport::Operation{}; break;
        // Both fields are set together. The expected result is Kept: the line stays, the
        // transcript does not grow and no toast explains it.
        case Situation::MutationHeld:
            f.app.queue->steering = "q-1";
            f.app.queue->deferred_prompt = "held";
            break;
    }
}

// What happened to the line.
enum class Outcome { Queued, Ran, Deferred, Shell, Refused, Kept, Error, Quit };

struct Cell {
    Situation situation;
    const char* line;
    Outcome outcome;
    // With nullopt the test demands that there are no toasts at all, not merely none with a known
    // text.
    std::optional<std::string> toast;  // a warning toast with this text
};

const std::string kBusyCommand = "Slash commands cannot be queued — wait for the current job to finish.";
const std::string kPausedCommand = "Slash commands cannot be queued — clear the queue first or remove this input.";
const std::string kBusyShell = "Shell commands cannot be queued — wait for the current job to finish.";

TEST(Submit, OutcomeByLineAndSituation) {
    // The cells also fix which rule wins. "/help" runs while busy, paused or during a shell
    // command, where "/model" is refused, yet both are deferred while starting. A bare "!" is an
    // error when idle or busy, but during a shell command the shell toast comes first.
    const Cell cells[] = {
        {Situation::Idle, "hello", Outcome::Queued, std::nullopt},
        {Situation::Idle, "/help", Outcome::Ran, std::nullopt},
        {Situation::Idle, "/model", Outcome::Ran, std::nullopt},
        {Situation::Idle, "!ls", Outcome::Shell, std::nullopt},
        {Situation::Idle, "!", Outcome::Error, std::nullopt},
        {Situation::Idle, "/loop 5m x", Outcome::Queued, std::nullopt},
        {Situation::Idle, "exit", Outcome::Quit, std::nullopt},
        {Situation::Idle, "exit now", Outcome::Queued, std::nullopt},
        {Situation::Idle, "/myskill do it", Outcome::Queued, std::nullopt},
        {Situation::Busy, "hello", Outcome::Queued, std::nullopt},
        {Situation::Busy, "/help", Outcome::Ran, std::nullopt},
        {Situation::Busy, "/model", Outcome::Refused, kBusyCommand},
        {Situation::Busy, "!ls", Outcome::Refused, kBusyShell},
        {Situation::Busy, "!", Outcome::Error, std::nullopt},
        {Situation::Busy, "exit", Outcome::Quit, std::nullopt},
        {Situation::Starting, "/help", Outcome::Deferred, std::nullopt},
        {Situation::Starting, "/model", Outcome::Deferred, std::nullopt},
        {Situation::Starting, "hello", Outcome::Queued, std::nullopt},
        {Situation::Starting, "!ls", Outcome::Shell, std::nullopt},
        {Situation::Paused, "/model", Outcome::Refused, kPausedCommand},
        {Situation::Paused, "/help", Outcome::Ran, std::nullopt},
        {Situation::Paused, "!ls", Outcome::Refused,
         "Shell commands cannot be queued — clear the queue first or remove this input."},
        {Situation::QueueNotEmpty, "/model", Outcome::Refused, kBusyCommand},
        {Situation::QueueNotEmpty, "!ls", Outcome::Refused, kBusyShell},
        {Situation::Compacting, "/model", Outcome::Refused, kBusyCommand},
        {Situation::Compacting, "!ls", Outcome::Refused, kBusyShell},
        {Situation::ShellRunning, "hello", Outcome::Refused, kShellToast},
        {Situation::ShellRunning, "/model", Outcome::Refused, kShellToast},
        {Situation::ShellRunning, "/help", Outcome::Ran, std::nullopt},
        {Situation::ShellRunning, "!ls", Outcome::Refused, kShellToast},
        {Situation::ShellRunning, "!", Outcome::Refused, kShellToast},
        {Situation::ShellPending, "!pwd", Outcome::Refused, kShellToast},
        {Situation::ProjectRequest, "hello", Outcome::Refused, "Wait for the project request to finish."},
        {Situation::ProjectRequest, "/help", Outcome::Ran, std::nullopt},
        {Situation::Teleport, "hello", Outcome::Refused, "Wait for the teleport to finish."},
        {Situation::Teleport, "/myskill x", Outcome::Refused, "Wait for the teleport to finish."},
        {Situation::Teleport, "/model", Outcome::Refused, kBusyCommand},
        {Situation::MutationHeld, "hello", Outcome::Kept, std::nullopt},
    };
    for (const auto& c : cells) {
        // The situation is printed as its position in the enum, counted from 0, so "/model in
        // situation 1" means Busy.
        SCOPED_TRACE(std::string(c.line) + " in situation " + std::to_string(static_cast<int>(c.situation)));
        Fakes f;
        // The skill has to be known before submit() runs, because the "/myskill" cells expect the
        // line to be treated like a prompt: queued when idle, and refused with the prompt's
        // teleport text rather than the slash command one.
        f.app.skills = {{"myskill", "A skill"}};
        set_up(f, c.situation);
        f.type(c.line);
        // Both counts are taken after set_up(), since QueueNotEmpty has already put an item in the
        // queue. The checks below compare against them instead of against fixed numbers.
        const std::size_t entries_before = f.app.view->transcript.size();
        const std::size_t queued_before = f.app.queue->len();

        const bool quit = submit(f.app, *f.client, f.loaded);

        EXPECT_EQ(quit, c.outcome == Outcome::Quit);
        const auto& toasts = f.app.overlays->toasts.toasts();
        if (c.toast) {
            ASSERT_EQ(toasts.size(), 1u);
            EXPECT_EQ(toasts[0].text, *c.toast);
            EXPECT_EQ(toasts[0].level, app::ToastLevel::Warning);
        } else {
            EXPECT_TRUE(toasts.empty());
        }
        // The composer holds an input mode besides its text, so a line counts as cleared only when
        // the text is empty and the mode is back to Prompt.
        const bool cleared = f.app.composer->text.empty() && f.app.composer->mode == chat_input::InputMode::Prompt;
        switch (c.outcome) {
            case Outcome::Refused:
                // full_text() is compared with the whole typed line, so for "!ls" the leading "!"
                // has to be there as well.
                EXPECT_EQ(f.app.composer->full_text(), c.line) << "the line stays";
                EXPECT_EQ(f.app.composer->cursor, 0u) << "with the cursor at its start";
                break;
            case Outcome::Kept:
                EXPECT_EQ(f.app.composer->full_text(), c.line);
                EXPECT_EQ(f.app.view->transcript.size(), entries_before);
                break;
            case Outcome::Error:
                // The error goes to the transcript as exactly one new last entry and not to a
                // toast. After that the two cells differ: idle clears the composer, busy leaves
                // the "!" in it.
                EXPECT_EQ(f.app.view->transcript.size(), entries_before + 1);
                EXPECT_EQ(f.text_at(f.app.view->transcript.size() - 1), "No command provided after '!'");
                EXPECT_EQ(cleared, c.situation == Situation::Idle) << "the \"!\" stays while a hint applies";
                break;
            case Outcome::Deferred:
                EXPECT_TRUE(cleared);
                EXPECT_EQ(f.app.commands->deferred_inputs, std::vector<std::string>{c.line});
                break;
            case Outcome::Queued:
                EXPECT_TRUE(cleared);
                // While starting, the prompt shows up as one more queue item. In the other
                // situations that accept a prompt, busy included, it shows up as one more
                // transcript entry.
                if (f.app.session.status.kind() == Kind::Starting) {
                    EXPECT_EQ(f.app.queue->len(), queued_before + 1) << "held until the session is ready";
                } else {
                    EXPECT_EQ(f.app.view->transcript.size(), entries_before + 1) << "the prompt is shown";
                }
                break;
            case Outcome::Ran:
            case Outcome::Quit:
                EXPECT_TRUE(cleared);
                // The old entry count is the index of the first entry submit() added. at() throws
                // if nothing was added, which fails the test instead of reading past the end.
                EXPECT_EQ(f.roles().at(entries_before), "command") << "the echo comes first";
                break;
            case Outcome::Shell:
                EXPECT_TRUE(cleared);
                EXPECT_TRUE(f.app.shell.pending_or_running());
                break;
        }
    }
}

TEST(Submit, HaltedAndEmptyLinesLeaveTheComposer) {
    Fakes f;
    f.app.set_status(app::Status::halted());
    f.type("hello");
    EXPECT_FALSE(submit(f.app, *f.client, f.loaded));
    EXPECT_EQ(f.app.composer->text, "hello");
    EXPECT_TRUE(f.sent().empty());

    Fakes g;
    // Spaces alone count as an empty line: they send no prompt and are not trimmed away, but they
    // do lift the pause.
    g.app.queue->paused = true;
    g.type("   ");
    submit(g.app, *g.client, g.loaded);
    EXPECT_FALSE(g.app.queue->paused) << "an empty Enter resumes a paused queue";
    EXPECT_EQ(g.app.composer->text, "   ");
}

// While a queued item is being edited, Enter saves the text as it is. The first half shows that a
// slash command is not recognised there, the second that a consumed edit takes two presses of
// Enter.
TEST(Submit, EditingSavesTheLineUnclassified) {
    Fakes f;
    f.app.queue->editing = true;
    f.type("/help");
    submit(f.app, *f.client, f.loaded);
    EXPECT_FALSE(f.app.queue->editing);
    ASSERT_EQ(f.app.queue->len(), 1u) << "/help is a prompt's text, not run";
    EXPECT_EQ(f.app.queue->items[0].text, "/help");

    Fakes g;
    g.app.queue->editing = true;
    // The edit starts as Unconfirmed. The first submit() moves it to Warned and keeps the text,
    // and the second finds Warned, leaves editing and shows the prompt. Without the middle state
    // the user would get a new prompt with no warning.
    g.app.queue->consumed_edit = message_queue::ConsumedEdit{message_queue::ConsumedEdit::Kind::Unconfirmed, 0};
    g.type("edited");
    submit(g.app, *g.client, g.loaded);
    ASSERT_TRUE(g.app.queue->consumed_edit);
    EXPECT_EQ(g.app.queue->consumed_edit->kind, message_queue::ConsumedEdit::Kind::Warned);
    EXPECT_EQ(g.app.composer->text, "edited") << "the first Enter only warns";
    submit(g.app, *g.client, g.loaded);
    EXPECT_FALSE(g.app.queue->editing);
    EXPECT_EQ(g.app.view->transcript.size(), 1u) << "the second queues it as a new prompt";
}

TEST(Submit, PromptGoesThroughPrepareAndEnqueueWithOneId) {
    Fakes f;
    f.type("  hello  ");
    submit(f.app, *f.client, f.loaded);
    EXPECT_TRUE(f.app.session.status.is_busy());
    // Only the preparation has gone out at this point. The enqueue request must wait for its
    // answer, although the session already counts as busy.
    ASSERT_EQ(f.methods(), std::vector<std::string>{"workspace/prompt/prepare"});
    EXPECT_EQ(f.last("workspace/prompt/prepare")->params.dump(),
              R"({"sessionId":"s-1","message":"hello","titleContent":null})");
    // -32601 is the JSON-RPC code for an unknown method. It is the failure that leads on to the
    // enqueue with the trimmed text "hello", while invalid params ends the turn, as the StartTurn
    // test shows.
    f.fail("workspace/prompt/prepare", -32601, "Method not found");
    const auto* enqueue = f.last("session/turn/enqueue");
    ASSERT_NE(enqueue, nullptr) << "an unavailable preparation falls back to the raw text";
    const Json& p = enqueue->params;
    EXPECT_EQ(p["sessionId"], "s-1");
    // One id serves as entry id, idempotency key and id of the local transcript entry. If they
    // differed, the local entry could not be matched to the one that was sent.
    EXPECT_EQ(p["entries"][0]["entryId"], p["idempotencyKey"]);
    EXPECT_EQ(p["entries"][0]["content"][0]["text"], "hello");
    EXPECT_EQ(p["entries"][0]["role"], "user");
    EXPECT_EQ(f.app.view->transcript.entries()[0].raw()["id"], p["idempotencyKey"]) << "the local entry shares the id";
}

TEST(Submit, PromptIsTrimmedOfUnicodeSpaceAtBothEnds) {
    // The ends carry an ideographic space, a no-break space and an em space besides the ASCII
    // ones. Inside the text nothing is touched: the two spaces before "line two" follow a line
    // break and have to survive.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  hello  ", "hello"},
        {"x", "x"},
        {"\u3000\u00a0hi there\t\n", "hi there"},
        {"\n\nline one\n  line two \u2003", "line one\n  line two"},
    };
    for (const auto& [typed, sent] : cases) {
        SCOPED_TRACE(typed);
        Fakes f;
        f.type(typed);
        submit(f.app, *f.client, f.loaded);
        const auto* prepare = f.last("workspace/prompt/prepare");
        ASSERT_NE(prepare, nullptr);
        EXPECT_EQ(prepare->params["message"], sent);
        EXPECT_EQ(f.app.view->transcript.entries()[0].raw()["content"][0]["text"], sent);
        EXPECT_EQ(f.app.composer->text, "");
    }
}

TEST(Submit, FirstPromptDismissesWhatsNew) {
    Fakes f;
    transcript::local::add_whats_new(f.app.view->transcript, "rs-whats-new", "# What's new", false);
    // The app remembers the entry by this id, so it must equal the one given to add_whats_new().
    // Sending the prompt has to remove the entry and reset the id as well.
    f.app.whats_new_id = "rs-whats-new";
    f.type("hello");
    submit(f.app, *f.client, f.loaded);
    EXPECT_FALSE(f.app.view->transcript.contains("rs-whats-new"));
    EXPECT_FALSE(f.app.whats_new_id);
}

TEST(Submit, HistoryNamesPastedImagesByTheirPaths) {
    Fakes f;
    f.app.composer->prompt_history.emplace(std::make_shared<utils::history_persist::Persister>(std::nullopt));
    // The label stands for the image in the typed line, and the history must hold the path in its
    // place. This path contains a space, and the expected entry puts it in single quotes after the
    // "@".
    const std::string label = f.app.composer->images.register_image("/tmp/shot one.png", 0);
    f.type("see " + label + " please");
    submit(f.app, *f.client, f.loaded);
    ASSERT_EQ(f.app.composer->prompt_history->entries().size(), 1u);
    EXPECT_EQ(f.app.composer->prompt_history->entries()[0], "see @'/tmp/shot one.png' please")
        << "a prompt recalled in a later run still names its image";
}

TEST(StartTurn, InjectedAndFailures) {
    Fakes f;
    std::optional<StartResult> result;
    auto run = [&](bool injected) {
        // Drops the result of the run before, so that ASSERT_TRUE(result) can only pass once the
        // new coroutine has finished.
        result.reset();
        // The coroutine writes to result through a reference when the turn is settled, which
        // happens during a later fail() or reply(). Both f and result therefore live outside the
        // lambda.
        asio::co_spawn(f.io, [&f, &result, injected]() -> asio::awaitable<void> {
            std::string session = "s-1", prompt = "go", id = "rs-1";
            auto started = start_turn_with(f.client, std::move(session), std::move(prompt), std::move(id),
                                           std::nullopt, injected);
            result = co_await std::move(started);
        }, asio::detached);
    };
    // An injected prompt is sent as turn/start, with the id used both as idempotency key and as
    // client message id. Its failure is reported under a fixed message, not with the server's "try
    // later".
    run(true);
    EXPECT_EQ(f.last("turn/start")->params.dump(),
              R"({"idempotencyKey":"rs-1","sessionId":"s-1","message":[{"type":"text","text":"go"}],"injected":true,)"
              R"("clientUserMessageId":"rs-1","autoTitle":null,"userDisplayContent":null,"mentionStats":null})");
    f.fail("turn/start", "busy", "try later");
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().message(), "turn/start failed");

    run(false);
    f.fail("workspace/prompt/prepare", "invalid_params", "no such session");
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result) << "invalid params is reported, not sent on";
    // This has to be checked before the third run, which does send an enqueue request.
    EXPECT_EQ(f.last("session/turn/enqueue"), nullptr);

    run(false);
    // An empty object is enough of an answer for the preparation to count as done, so the turn
    // moves on to the enqueue that then fails.
    f.reply("workspace/prompt/prepare", Json::object());
    f.fail("session/turn/enqueue", -32000, "queue full");
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result) << "a failed enqueue is reported";
}

// Deferred lines are judged by the state at the time of the flush. Each refused line gives its own
// toast, but the composer has room for one line only, and the list is emptied either way.
TEST(FlushPending, RefusedLinesAndQuit) {
    Fakes f;
    f.app.commands->deferred_inputs = {"/model", "/config"};
    f.app.queue->paused = true;
    EXPECT_FALSE(flush_pending(f.app, *f.client, f.loaded));
    EXPECT_EQ(f.app.overlays->toasts.toasts().size(), 2u);
    EXPECT_EQ(f.app.overlays->toasts.toasts()[0].text, kPausedCommand);
    EXPECT_EQ(f.app.composer->full_text(), "/model") << "only the first refused line comes back";
    EXPECT_EQ(f.app.composer->cursor, 0u);
    EXPECT_TRUE(f.app.commands->deferred_inputs.empty());

    Fakes g;
    g.type("draft");
    // Counted after the draft was typed, so a flush that wrote to the composer and then restored
    // the text would still be noticed as an extra undo step.
    const auto undo_steps = g.app.composer->history.undo_batches().size();
    g.app.commands->deferred_inputs = {"/model"};
    g.app.set_status(app::Status::busy(app::Clock::now()));
    flush_pending(g.app, *g.client, g.loaded);
    EXPECT_EQ(g.app.composer->text, "draft") << "a composer with text keeps it";
    EXPECT_EQ(g.app.composer->history.undo_batches().size(), undo_steps);

    Fakes h;
    h.app.commands->deferred_inputs = {"/exit", "/help"};
    // The return value true means quit, as with submit(). The single transcript entry belongs to
    // "/exit", so "/help" was never echoed.
    EXPECT_TRUE(flush_pending(h.app, *h.client, h.loaded));
    EXPECT_EQ(h.app.view->transcript.size(), 1u) << "lines after /exit are dropped";
}

// With no turn id yet there is nothing to address a request to, so the interrupt is shown locally
// and remembered. Once the id is known, take_interrupt_on_start() reports it and send_interrupt()
// sends the request.
TEST(Interrupt, BeforeTheTurnStarts) {
    Fakes f;
    f.app.set_status(app::Status::busy(app::Clock::now()));
    interrupt_turn(f.app, *f.client);
    interrupt_turn(f.app, *f.client);
    EXPECT_EQ(f.app.session.status.kind(), Kind::Idle);
    EXPECT_EQ(f.roles(), std::vector<std::string>{"interrupt"}) << "one entry for two presses";
    EXPECT_EQ(f.telemetry_names(), std::vector<std::string>{"qarv.user_cancelled_action"});
    EXPECT_TRUE(f.sent().empty());

    f.app.session.current_turn_id = "t-9";
    ASSERT_TRUE(message_queue::interrupt::take_interrupt_on_start(f.app));
    send_interrupt(f.app, *f.client);
    EXPECT_EQ(f.last("turn/interrupt")->params.dump(), R"({"sessionId":"s-1","expectedTurnId":"t-9"})");
    EXPECT_FALSE(f.app.session.current_turn_id);
}

TEST(Interrupt, ThirtySecondWindow) {
    using namespace std::chrono_literals;
    const auto t0 = app::Clock::now();
    struct Case {
        std::chrono::milliseconds later;
        bool pending;
    };
    // The times are passed in, so the test does not sleep. At 29.9 seconds the request still holds
    // and at 30.1 it has lapsed, while a time 5 seconds before the press counts as within the
    // window.
    for (const auto& c : {Case{29900ms, true}, Case{30100ms, false}, Case{-5000ms, true}}) {
        SCOPED_TRACE(c.later.count());
        Fakes f;
        message_queue::interrupt::interrupt_on_start(f.app, t0);
        // The query must come before the take, because taking clears the mark even when it has
        // lapsed.
        EXPECT_EQ(message_queue::interrupt::interrupt_pending(f.app, t0 + c.later), c.pending);
        EXPECT_EQ(message_queue::interrupt::take_interrupt_on_start(f.app, t0 + c.later), c.pending);
        EXPECT_FALSE(f.app.queue->interrupt_on_start) << "taken either way";
    }
}

// A turn id alone is not enough to send a request. The local side must still finish: status idle,
// one interrupt entry and the id cleared.
TEST(Interrupt, KnownTurnWithoutSessionSendsNothing) {
    Fakes f(false);
    f.app.set_status(app::Status::busy(app::Clock::now()));
    f.app.session.current_turn_id = "t-1";
    interrupt_turn(f.app, *f.client);
    EXPECT_EQ(f.app.session.status.kind(), Kind::Idle);
    EXPECT_EQ(f.roles(), std::vector<std::string>{"interrupt"});
    EXPECT_FALSE(f.app.session.current_turn_id);
    EXPECT_TRUE(f.sent().empty());
}

}  // namespace
}  // namespace qarv::commands::submission
