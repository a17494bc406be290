/*
 * Drives the clear and compact commands from the typed line to the state they leave behind, with
 * replies released by hand. Clearing empties the local view at once, probes the session log, asks
 * for the history to be cleared, and then hands over an event; applying that event adopts the new
 * session and sends any text that followed the command. Compacting marks the session as busy with
 * it, sends one request and settles through an event, for success and failure alike. In both flows
 * the test must take the event and apply it itself, as a reply alone does not change the session.
 */
#include <gtest/gtest.h>

#include "commands/clear.hpp"
#include "commands/compact.hpp"
#include "commands/dispatch.hpp"
#include "support/fakes.hpp"
#include "transcript/local.hpp"
#include "composer/chat_input.hpp"
#include "message_queue/model.hpp"
#include "commands/event/event.hpp"
#include "message_queue/events.hpp"
#include "event_loop/todo_tracker.hpp"
#include "event_loop/view.hpp"

namespace qarv::commands {
namespace {

using testing::Fakes;
using testing::Json;

// The id differs from the "s-1" the fakes start with, so a test can see whether the new session
// was adopted. The token counts 7, 3 and 10 reappear as the usage baseline.
const char* kState = R"({"eventId":1,"session":{"id":"s-2","tokenUsage":{"inputTokens":7,"outputTokens":3,"totalTokens":10}},"childSessions":[]})";

TEST(Clear, SeedFromTheLine) {
    app::App a;
    (void)a.composer->images.register_image("/tmp/shot.png", 0);
    struct Case {
        const char* line;
        std::optional<std::string> text;
    };
    // Blanks around the text are trimmed, and a line with nothing left gives no seed rather than
    // an empty one. Only one image is registered, so label 1 becomes its path while label 7 stays
    // as typed.
    const Case cases[] = {
        {"/new   fix the tests  ", "fix the tests"},
        {"/clear", std::nullopt},
        {"/clear   ", std::nullopt},
        {"/clean", std::nullopt},
        // The new session is told where a pasted image is, not its label.
        {"/clear look at [Image #1] and [Image #7]", "look at @/tmp/shot.png and [Image #7]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto s = clear::seed(a, c.line);
        EXPECT_EQ(s ? std::optional<std::string>(s->text) : std::nullopt, c.text);
        if (s) {
            EXPECT_TRUE(s->id.starts_with("rs-"));
        }
    }
}

// The short form is the first eight bytes, unless the id is shorter or the cut would split a UTF-8
// character; then the whole id is shown. In the third case the two-byte character occupies bytes 7
// and 8, so cutting before byte 8 would leave half of it.
TEST(Clear, ShortIdInTheResumeHint) {
    struct Case {
        std::string id;
        std::string shown;
    };
    const Case cases[] = {
        {"0123456789abcdef0123456789abcdef0123", "01234567"},
        {"abcde", "abcde"},
        {"abcdefg\xc3\xa9xyz", "abcdefg\xc3\xa9xyz"},  // byte 8 is inside a character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(transcript::local::short_id(c.id), c.shown);
        // The short id is only for display; the resume command carries the full one.
        EXPECT_EQ(clear::new_conversation_text(c.id),
                  "New conversation started.\n\nPrevious session: `" + c.shown +
                      "`\nTo resume it later, run: `qarv --resume " + c.id + "`");
    }
    EXPECT_EQ(clear::new_conversation_text(std::nullopt), "New conversation started.");
}

TEST(Clear, ProbeThenClearThenSeedOnTheNewSession) {
    Fakes f;
    transcript::local::add_warning(f.app.view->transcript, "old", "old entry");
    f.app.todos->items.push_back({});
    f.app.view->scroll_offset = 5;
    f.type("/clear fix it");
    dispatch::run_command(f.app, *f.client, f.loaded, "/clear", "/clear fix it");
    EXPECT_EQ(f.roles(), std::vector<std::string>{"command"}) << "the old entries and the echo are gone";
    EXPECT_EQ(f.text_at(0), "clear") << "whichever alias was typed";
    // These checks come before any reply, so the local state is reset immediately and does not
    // wait for the server.
    EXPECT_TRUE(f.app.todos->items.empty());
    EXPECT_EQ(f.app.view->scroll_offset, 0u);
    EXPECT_EQ(f.methods(), std::vector<std::string>{"session/log/read"}) << "the probe goes first";
    // Answering the probe is what lets the clear request go out. A log that is enabled and
    // persisted also leads to "s-1" being kept as the previous session for the resume hint.
    f.reply("session/log/read", Json::parse(R"({"log":{"enabled":true,"persisted":true}})"));
    EXPECT_EQ(f.last("session/history/clear")->params.dump(), R"({"sessionId":"s-1"})");
    f.reply("session/history/clear", Json{{"state", Json::parse(kState)}});
    auto events = f.take_events();
    ASSERT_EQ(events.size(), 1u);
    auto cleared = std::get<event::Cleared>(std::move(events[0].payload));
    EXPECT_EQ(cleared.previous_session_id, "s-1");
    EXPECT_EQ(cleared.seed, "fix it");
    events[0].guard.release();

    clear::apply_event(f.app, *f.client, std::move(cleared));
    EXPECT_EQ(f.app.session.id, "s-2");
    // The new session's totals become the baseline for later usage figures.
    EXPECT_EQ(f.app.usage_baseline, (app::UsageBaseline{7, 3, 10}));
    EXPECT_EQ(f.roles().back(), "user");
    // The seed takes two requests, prepare and then enqueue. Both must carry "s-2", so the session
    // id has to be replaced before the seed is sent.
    EXPECT_EQ(f.last("workspace/prompt/prepare")->params["sessionId"], "s-2");
    f.reply("workspace/prompt/prepare", Json::object());
    EXPECT_EQ(f.last("session/turn/enqueue")->params["sessionId"], "s-2");
}

TEST(Clear, ReplyFailures) {
    EXPECT_EQ(std::get<event::Error>(clear::cleared(Json{{"state", nullptr}}, "s-1", std::nullopt)).text,
              "Clearing the history returned no session state.");
    Fakes f;
    clear::clear_history(f.app, *f.client, "/clear");
    // A failed probe does not stop the clear: the next line can only fail a clear request because
    // it was still sent. The error text then names the failed method, not the server's "denied".
    f.fail("session/log/read", -32000, "x");
    f.fail("session/history/clear", -32000, "denied");
    EXPECT_EQ(std::get<event::Error>(f.take_events().at(0).payload).text,
              "Failed to clear history: session/history/clear failed");

    // With neither a session nor an event sender nothing is sent, but the local part still runs
    // and leaves the command entry.
    Fakes g(false);
    g.app.commands->sender.reset();
    clear::clear_history(g.app, *g.client, "/clear x");
    EXPECT_TRUE(g.sent().empty());
    EXPECT_EQ(g.roles(), std::vector<std::string>{"command"});
}

TEST(Clear, SlowProbeGivesNoHint) {
    Fakes f;
    clear::clear_history(f.app, *f.client, "/clear");
    f.io.restart();
    // Runs in real time for longer than the probe may take, so the clear goes out without its
    // answer. The probe reply released afterwards comes too late, and the event has no previous
    // session to offer.
    f.io.run_for(std::chrono::milliseconds(600));
    ASSERT_NE(f.last("session/history/clear"), nullptr) << "the clear goes on after the time limit";
    f.reply("session/log/read", Json::parse(R"({"log":{"enabled":true,"persisted":true}})"));
    f.reply("session/history/clear", Json{{"state", Json::parse(kState)}});
    auto events = f.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(std::get<event::Cleared>(events[0].payload).previous_session_id);
}

TEST(Compact, RefusalsAndInstructions) {
    Fakes f;
    compact::start_compact(f.app, *f.client, "/compact");
    EXPECT_EQ(f.text_at(0), "No conversation history to compact yet.") << "local entries do not count";

    // One assistant message is enough to count as history, which moves the next call past the
    // first refusal and on to the busy check.
    f.app.view->transcript.add(Json{{"entry", {{"id", "m"}, {"type", "message"}, {"role", "assistant"}}}});
    f.app.set_status(app::Status::busy(app::Clock::now()));
    compact::start_compact(f.app, *f.client, "/compact");
    EXPECT_EQ(f.text_at(f.app.view->transcript.size() - 1), "Cannot compact while agent loop is processing. Please wait.");

    f.app.set_status(app::Status::idle());
    compact::start_compact(f.app, *f.client, "/compact  keep the API notes ");
    // Set when the request goes out and cleared only when the event is applied, so the session
    // counts as compacting for the whole wait.
    EXPECT_TRUE(f.app.session.compacting);
    EXPECT_EQ(f.last("session/compact")->params.dump(), R"({"sessionId":"s-1","extraInstructions":"keep the API notes"})");
    f.reply("session/compact", Json{{"state", nullptr}});
    auto events = f.take_events();
    ASSERT_EQ(events.size(), 1u);
    // A reference into the events vector, which therefore has to stay alive until the failure has
    // been applied.
    const auto& settled = std::get<event::CompactSettled>(events[0].payload);
    EXPECT_EQ(settled.message, "Compaction returned no state.");
    compact::apply_failed(f.app, settled.status_id, settled.message);
    EXPECT_FALSE(f.app.session.compacting);
}

// The prompts are queued after the request went out and before its reply, as if typed during the
// wait. Applying the result switches to "s-2", empties the queue and counts the two items in the
// warning.
TEST(Compact, DroppedPromptsAreNamed) {
    Fakes f;
    f.app.view->transcript.add(Json{{"entry", {{"id", "m"}, {"type", "message"}, {"role", "assistant"}}}});
    compact::start_compact(f.app, *f.client, "/compact");
    for (const char* text : {"one", "two"}) {
        message_queue::QueueItem item;
        // Both fields get the same value, so each item forms a group of its own: "rs-one" and
        // "rs-two".
        item.id = item.group = std::string("rs-") + text;
        item.text = text;
        f.app.queue->items.push_back(item);
    }
    f.reply("session/compact", Json{{"state", Json::parse(kState)}});
    auto events = f.take_events();
    auto compacted = std::get<event::Compacted>(events.at(0).payload);
    compact::apply_manual_compacted(f.app, compacted.status_id, *compacted.state);
    EXPECT_EQ(f.app.session.id, "s-2");
    EXPECT_FALSE(f.app.session.compacting);
    EXPECT_TRUE(f.app.queue->is_empty());
    EXPECT_EQ(f.roles().back(), "warning");
    EXPECT_EQ(f.text_at(f.app.view->transcript.size() - 1),
              "2 queued prompt(s) were not sent because the conversation was compacted; they are in the prompt history.");
}

// An id inside the state wins over the one beside it, so "x" gives way to "s-2". An empty id or a
// value that is no object yields no handoff.
TEST(Compact, Handoff) {
    EXPECT_FALSE(compact::compacted_handoff(Json{{"sessionId", ""}}));
    EXPECT_EQ(compact::compacted_handoff(Json{{"sessionId", "s-9"}})->session_id, "s-9");
    EXPECT_EQ(compact::compacted_handoff(Json{{"sessionId", "x"}, {"state", Json::parse(kState)}})->session_id, "s-2");
    EXPECT_FALSE(compact::compacted_handoff(Json::array()));
}

}  // namespace
}  // namespace qarv::commands
