/*
 * Drives the approval dialog from an incoming callback to the answer sent back, without a real
 * server or real waiting for its timers. A test feeds callbacks and keys to an application, reads
 * the requests the client queued, and hands replies back through the client's pending table.
 * Results return as events that the fixture applies, so nothing changes after a reply until
 * apply_events runs. Time is a field of the fixture that the tests move by hand; only the preview
 * test at the end waits for real work.
 */
#include "approval/approval.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "approval/input.hpp"
#include "event_loop/app.hpp"
#include "server/process.hpp"
#include "support/env.hpp"
#include "event_loop/overlays.hpp"
#include "event_loop/view.hpp"

namespace qarv::approval {
namespace {

using namespace std::chrono_literals;
using server::json::Json;
using server::process::Client;
using tui::KeyCode;

tui::KeyEvent key(KeyCode::Type type, char32_t c = 0, std::uint8_t mods = tui::mods::kNone) {
    return tui::KeyEvent{KeyCode{type, c}, mods, tui::KeyKind::Press};
}
tui::KeyEvent ch(char32_t c, std::uint8_t mods = tui::mods::kNone) { return key(KeyCode::Type::Char, c, mods); }

// Builds a shell approval. The session is left out when empty, so that the attached session has to
// be used, while the status text is always present, even when empty.
Json approval_params(const std::string& id, const std::string& session = "", const std::string& status = "") {
    Json params = Json::parse(R"({"callback":{"detail":{"kind":"approval",
        "effect":{"toolName":"bash","kind":"shell","input":{"command":"ls"},"display":{}}}}})");
    params["callback"]["callbackId"] = id;
    if (!session.empty()) params["callback"]["sessionId"] = session;
    params["callback"]["detail"]["effect"]["display"]["statusText"] = status;
    return params;
}

// An application on a clock the test moves, a client whose lines land in a queue,
// and the approval channel read by the test.
struct Fixture {
    // Wires the application to in-memory channels: the approval events, the lines the client
    // writes, and its notifications. The receivers are kept as members so that the channels stay
    // open for the whole test.
    Fixture(std::map<std::string, std::string> env = {}) {
        app.executor = io.get_executor();
        app.session.id = "s-attached";
        app.set_status(app::Status::idle());
        // Reads the member at each call, so moving now takes effect at once. The lambda holds
        // this, so a fixture must stay where it was built.
        app.approval->clock = [this] { return now; };
        app.approval->env = test::fake_env(std::move(env));
        auto [tx, rx] = rt::channel<Event>(4);
        app.approval->tx = tx;
        events = std::make_unique<rt::Receiver<Event>>(std::move(rx));
        auto [wtx, wrx] = rt::channel<server::process::WriterItem>(rt::kUnbounded);
        written = std::make_unique<rt::Receiver<server::process::WriterItem>>(std::move(wrx));
        auto [ntx, nrx] = rt::channel<server::process::Notification>(rt::kUnbounded);
        notes = std::make_unique<rt::Receiver<server::process::Notification>>(std::move(nrx));
        client = std::make_shared<Client>(std::make_shared<server::process::Connection>(), wtx, ntx);
    }

    // Every request written since the last call.
    std::vector<Json> sent() {
        // Runs the handlers that are ready without waiting. An io_context that has run out of work
        // counts as stopped, and without the restart the next poll would do nothing.
        io.poll();
        io.restart();
        std::vector<Json> out;
        while (auto item = written->try_recv()) {
            // An item can be empty, in which case there is no line to parse.
            if (*item) out.push_back(Json::parse(**item));
        }
        return out;
    }
    // Replies to request `id` and applies what comes back.
    void reply(std::uint64_t id, server::process::Reply r) {
        // Only completes the waiting request. The dialog changes when the resulting event is
        // applied, which the next call does.
        client->connection()->pending.complete(id, std::move(r));
        apply_events();
    }
    void apply_events() {
        io.poll();
        io.restart();
        while (auto ev = events->try_recv()) apply_event(app, std::move(*ev));
    }
    // Shows a callback and moves on to where keys may answer it. It needs an idle application with
    // no recent key press, or the dialog would wait and the second check fail.
    void show(const std::string& id) {
        ASSERT_TRUE(on_callback_call(app, *client, approval_params(id)));
        ASSERT_TRUE(app.approval->visible);
        // Twice the 500 ms that the InputGrace test measures.
        now += 1s;  // past the input grace
    }

    // Declared before app and so destroyed after it, because app keeps an executor of this
    // context.
    asio::io_context io;
    app::App app;
    // Starts well above zero, so that times before now, such as 300 ms ago, stay valid.
    Instant now = Instant{} + 100h;
    std::unique_ptr<rt::Receiver<Event>> events;
    std::unique_ptr<rt::Receiver<server::process::WriterItem>> written;
    std::unique_ptr<rt::Receiver<server::process::Notification>> notes;
    std::shared_ptr<Client> client;
};

server::process::Reply ok() { return Json::object(); }
server::process::Reply error_reply() {
    return tl::unexpected(server::process::RequestFailure::rpc(
        server::types::RpcError::synthetic("internal", "boom")));
}

ApprovalCallback callback(const std::string& id) {
    ApprovalCallback c;
    c.callback_id = id;
    return c;
}

// Takes one id through its whole life: pending, shown, answered, forgotten. State is used
// directly, without an application, so the moves between the stages are done by hand.
TEST(ApprovalQueue, DuplicatesAreSkippedWhilePendingShownOrRecentlyAnswered) {
    State s;
    auto a = callback("a");
    EXPECT_EQ(s.enqueue(a), Enqueued::Queued);
    auto pending_again = callback("a");
    EXPECT_EQ(s.enqueue(pending_again), Enqueued::Skipped);

    // Stands in for showing the dialog: the id leaves the queue and is held by current alone,
    // which enqueue has to check as well.
    s.current = std::move(s.pending.front());
    s.pending.pop_front();
    s.visible = true;
    auto shown_again = callback("a");
    EXPECT_EQ(s.enqueue(shown_again), Enqueued::Skipped);

    // Moves the id from current to the remembered answers; from here only that memory makes a
    // repeat a duplicate.
    s.finish_active();
    auto answered_again = callback("a");
    EXPECT_EQ(s.enqueue(answered_again), Enqueued::Skipped);
    EXPECT_TRUE(s.pending.empty());

    // 256 further answers push the id out of memory.
    for (int i = 0; i < 256; ++i) {
        s.current = callback("other-" + std::to_string(i));
        s.finish_active();
    }
    auto forgotten = callback("a");
    EXPECT_EQ(s.enqueue(forgotten), Enqueued::Queued);
}

TEST(ApprovalQueue, SixtyFifthIsHeldAndAppliedOnceOneMovesToTheDialog) {
    Fixture f;
    // While starting, nothing leaves the queue. In the idle state the first callback would go
    // straight to the dialog and the 65th would still fit.
    f.app.set_status(app::Status::starting());
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(on_callback_call(f.app, *f.client, approval_params("c" + std::to_string(i))));
    const Json held = approval_params("c64");
    // False tells the caller to keep the callback and deliver it again later. Nothing is stored
    // and no answer is sent for it.
    EXPECT_FALSE(on_callback_call(f.app, *f.client, held));
    EXPECT_EQ(f.app.approval->pending.size(), 64u);
    EXPECT_FALSE(f.app.approval->has_capacity());
    EXPECT_FALSE(f.app.approval->visible);  // nothing shows while starting

    f.app.set_status(app::Status::idle());
    // Moves c0 from the queue to the dialog, which leaves 63 waiting and so room for the held one.
    show_pending(f.app);
    ASSERT_TRUE(f.app.approval->current);
    EXPECT_EQ(f.app.approval->current->callback_id, "c0");
    ASSERT_TRUE(f.app.approval->has_capacity());
    EXPECT_TRUE(on_callback_call(f.app, *f.client, held));
    EXPECT_EQ(f.app.approval->pending.back().callback_id, "c64");
    EXPECT_TRUE(f.sent().empty());
}

TEST(ApprovalQueue, TypingPauseFromTheLastKeyPress) {
    struct Case {
        std::optional<std::string> value;
        std::chrono::milliseconds wait;  // 0: shown at once
    };
    // The last key press is 300 ms old, so the wait is the pause less 300 ms. Unset, unreadable,
    // negative and empty values all act as 1000 ms, which leaves 700. "+250" is accepted and has
    // already passed, and 1300 leaves 1000.
    const Case cases[] = {{std::nullopt, 700ms}, {"abc", 700ms}, {"-5", 700ms}, {"", 700ms},
                          {"+250", 0ms},         {"0", 0ms},     {"1300", 1000ms}};
    for (const auto& c : cases) {
        std::map<std::string, std::string> env;
        if (c.value) env["QARV_TYPING_GRACE_PERIOD_MS"] = *c.value;
        Fixture f(env);
        // Set before the callback arrives, since the decision to show or wait is made on arrival.
        f.app.last_key_press = f.now - 300ms;
        ASSERT_TRUE(on_callback_call(f.app, *f.client, approval_params("a", "", "Running ls")));
        const std::string name = c.value.value_or("unset");
        // The label changes whether or not the dialog waits.
        EXPECT_EQ(f.app.view->loading.label(), "Running ls") << name;
        if (c.wait == 0ms) {
            EXPECT_TRUE(f.app.approval->visible) << name;
            continue;
        }
        EXPECT_FALSE(f.app.approval->visible) << name;
        ASSERT_TRUE(can_wake(f.app));
        // The deadline counts from the key press, not from the arrival of the callback.
        EXPECT_EQ(*typing_pause_deadline(f.app) - f.now, c.wait) << name;
        // One millisecond early the dialog still waits; at the exact deadline it shows. The
        // deadline itself therefore belongs to the time when showing is allowed.
        f.now += c.wait - 1ms;
        show_pending(f.app);
        EXPECT_FALSE(f.app.approval->visible) << name;
        f.now += 1ms;
        show_pending(f.app);
        EXPECT_TRUE(f.app.approval->visible) << name;
    }
}

TEST(ApprovalQueue, EmptyStatusTextGivesTheWaitingLabel) {
    Fixture f;
    ASSERT_TRUE(on_callback_call(f.app, *f.client, approval_params("a")));
    EXPECT_EQ(f.app.view->loading.label(), "Waiting for approval");
}

TEST(ApprovalKeys, KeyTable) {
    using K = input::Action::Kind;
    struct Case {
        const char* name;
        tui::KeyEvent key;
        std::optional<input::Action> action;
    };
    // Choices are numbered from 0, so "1" and "y" both give 0, while "4", "n" and Esc give 3. The
    // 0 in the movement rows only fills the field. The last rows must give no action: any
    // modifier, an unbound letter or a key release.
    const Case cases[] = {
        {"Enter", key(KeyCode::Type::Enter), input::Action{K::Choose, input::kSelected}},
        {"1", ch(U'1'), input::Action{K::Choose, 0}},
        {"y", ch(U'y'), input::Action{K::Choose, 0}},
        {"2", ch(U'2'), input::Action{K::Choose, 1}},
        {"3", ch(U'3'), input::Action{K::Choose, 2}},
        {"4", ch(U'4'), input::Action{K::Choose, 3}},
        {"n", ch(U'n'), input::Action{K::Choose, 3}},
        {"Esc", key(KeyCode::Type::Esc), input::Action{K::Choose, 3}},
        {"k", ch(U'k'), input::Action{K::Up, 0}},
        {"Up", key(KeyCode::Type::Up), input::Action{K::Up, 0}},
        {"j", ch(U'j'), input::Action{K::Down, 0}},
        {"PageDown", key(KeyCode::Type::PageDown), input::Action{K::PageDown, 0}},
        {"Y", ch(U'Y', tui::mods::kShift), std::nullopt},
        {"Shift+Enter", key(KeyCode::Type::Enter, 0, tui::mods::kShift), std::nullopt},
        {"Ctrl+N", ch(U'n', tui::mods::kControl), std::nullopt},
        {"Alt+1", ch(U'1', tui::mods::kAlt), std::nullopt},
        {"Ctrl+Esc", key(KeyCode::Type::Esc, 0, tui::mods::kControl), std::nullopt},
        {"x", ch(U'x'), std::nullopt},
        {"release of 1", tui::KeyEvent{KeyCode{KeyCode::Type::Char, U'1'}, 0, tui::KeyKind::Release}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(input::key_action(c.key), c.action) << c.name;
}

TEST(ApprovalKeys, NavigationWrapsAndIsNeverDelayed) {
    Fixture f;
    ASSERT_TRUE(on_callback_call(f.app, *f.client, approval_params("a")));
    // The clock has not moved since the dialog appeared, so these keys fall inside the input grace
    // and must work all the same. With four choices, Up from 0 wraps to 3 and "j" wraps back to 0;
    // two more steps down give 2.
    input::handle_key(f.app, *f.client, key(KeyCode::Type::Up));
    EXPECT_EQ(f.app.approval->selected, 3);  // from "Allow once" to "Deny"
    input::handle_key(f.app, *f.client, ch(U'j'));
    EXPECT_EQ(f.app.approval->selected, 0);
    input::handle_key(f.app, *f.client, ch(U'j'));
    input::handle_key(f.app, *f.client, key(KeyCode::Type::Down));
    EXPECT_EQ(f.app.approval->selected, 2);
}

TEST(ApprovalKeys, ModifiedKeysNeverAnswer) {
    Fixture f;
    // Past the grace, so that the modifiers are the only reason why no answer goes out.
    f.show("a");
    for (auto k : {ch(U'Y', tui::mods::kShift), key(KeyCode::Type::Enter, 0, tui::mods::kShift),
                   ch(U'n', tui::mods::kControl), ch(U'1', tui::mods::kAlt)})
        input::handle_key(f.app, *f.client, k);
    EXPECT_TRUE(f.sent().empty());
    EXPECT_FALSE(f.app.approval->answering);
}

TEST(ApprovalKeys, InputGrace) {
    struct Case {
        std::chrono::milliseconds after;
        bool answered;
    };
    // The limit is inclusive: 499 ms is too early and 500 ms answers. Each case gets its own
    // fixture, because an answer leaves a request in flight that would block the next one.
    for (const Case c : {Case{0ms, false}, Case{200ms, false}, Case{499ms, false}, Case{500ms, true}}) {
        Fixture f;
        ASSERT_TRUE(on_callback_call(f.app, *f.client, approval_params("a")));
        f.now += c.after;
        input::handle_key(f.app, *f.client, ch(U'1'));
        EXPECT_EQ(f.sent().size(), c.answered ? 1u : 0u) << c.after.count();
        EXPECT_EQ(f.app.approval->answering, c.answered);
    }
}

TEST(ApprovalAnswers, ChoiceSendsItsOwnRequestAndClosesTheDialog) {
    Fixture f;
    f.show("a");
    // The third choice is approve_permanently.
    input::handle_key(f.app, *f.client, ch(U'3'));
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "callback/result");
    // Comparing the compact text also pins the order of the members and the explicit nulls. The
    // callback carries no session here, so the attached one is sent.
    EXPECT_EQ(server::json::to_compact(sent[0]["params"]),
              R"({"sessionId":"s-attached","result":{"callbackId":"a","error":null,"output":{"type":"approval","decision":{"type":"approve_permanently"},"feedback":null}}})");
    // A second choice while the first is in flight sends nothing.
    input::handle_key(f.app, *f.client, key(KeyCode::Type::Enter));
    // Enter would choose the selected entry, but answering stays set until a reply arrives.
    EXPECT_TRUE(f.sent().empty());

    // A reply to some other request changes nothing.
    f.reply(sent[0]["id"].get<std::uint64_t>() + 100, ok());
    EXPECT_TRUE(f.app.approval->visible);
    // Only the matching reply closes the dialog. It also records the id as answered and takes the
    // request off the in-flight count.
    f.reply(sent[0]["id"].get<std::uint64_t>(), ok());
    EXPECT_FALSE(f.app.approval->visible);
    EXPECT_FALSE(f.app.approval->answering);
    EXPECT_EQ(f.app.approval->answered.back(), "a");
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

TEST(ApprovalAnswers, CallbackSessionWinsOverTheAttachedOne) {
    Fixture f;
    // The callback names its own session, and the answer must go there even though "s-attached" is
    // open.
    ASSERT_TRUE(on_callback_call(f.app, *f.client, approval_params("a", "s-other")));
    f.now += 1s;
    input::handle_key(f.app, *f.client, ch(U'n'));
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["sessionId"], "s-other");
    EXPECT_EQ(sent[0]["params"]["result"]["output"]["decision"]["type"], "deny");
}

TEST(ApprovalAnswers, NoSessionSendsNothingAndAllowsAnotherTry) {
    Fixture f;
    // Neither the application nor the callback has a session now, so the answer has no
    // destination.
    f.app.session.id.reset();
    f.show("a");
    input::handle_key(f.app, *f.client, ch(U'1'));
    EXPECT_TRUE(f.sent().empty());
    // Still false, or the dialog would ignore every later choice.
    EXPECT_FALSE(f.app.approval->answering);
    EXPECT_TRUE(f.app.approval->visible);
}

TEST(ApprovalAnswers, FailedAnswerShowsTheToastAndCanBeChosenAgain) {
    Fixture f;
    f.show("a");
    input::handle_key(f.app, *f.client, ch(U'1'));
    auto first = f.sent();
    ASSERT_EQ(first.size(), 1u);
    // An error reply keeps the dialog open, clears answering and adds a toast, so the user can
    // choose again.
    f.reply(first[0]["id"].get<std::uint64_t>(), error_reply());
    EXPECT_TRUE(f.app.approval->visible);
    EXPECT_FALSE(f.app.approval->answering);
    ASSERT_FALSE(f.app.overlays->toasts.toasts().empty());
    EXPECT_EQ(f.app.overlays->toasts.toasts().back().text, "Failed to answer approval: callback/result failed");

    input::handle_key(f.app, *f.client, ch(U'1'));
    auto second = f.sent();
    ASSERT_EQ(second.size(), 1u);
    // The retry is a new request with its own id, not the first one sent again; its reply then
    // closes the dialog as usual.
    EXPECT_NE(second[0]["id"], first[0]["id"]);
    f.reply(second[0]["id"].get<std::uint64_t>(), ok());
    EXPECT_FALSE(f.app.approval->visible);
}

TEST(ApprovalAnswers, NextPendingIsShownAfterAnAnswer) {
    Fixture f;
    f.show("a");
    // Arrives while "a" is shown, so it waits in the queue.
    ASSERT_TRUE(on_callback_call(f.app, *f.client, approval_params("b")));
    input::handle_key(f.app, *f.client, ch(U'y'));
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    // One reply both finishes "a" and brings up "b". The clock stands still from here on, so the
    // next key falls into the grace of "b" and sends nothing.
    f.reply(sent[0]["id"].get<std::uint64_t>(), ok());
    ASSERT_TRUE(f.app.approval->current);
    EXPECT_EQ(f.app.approval->current->callback_id, "b");
    // The new dialog has its own input grace.
    input::handle_key(f.app, *f.client, ch(U'y'));
    EXPECT_TRUE(f.sent().empty());
}

TEST(ApprovalAnswers, MalformedCallbackIsDeniedExactlyOnce) {
    struct Case {
        const char* name;
        Json params;
        bool repeated_key;
        const char* session;
    };
    // Malformed but with a session that can still be read, so the denial must use it. The next one
    // has no session and falls back to the attached one.
    Json bad_status = approval_params("bad", "s-own");
    bad_status["callback"]["detail"]["effect"]["display"]["statusText"] = nullptr;
    Json bad_input = approval_params("bad");
    bad_input["callback"]["detail"]["requiredPermissions"] = "Shell";
    // The parameters of the last row are well formed; only the flag for a repeated key makes them
    // malformed.
    const Case cases[] = {{"mistyped status text", bad_status, false, "s-own"},
                          {"mistyped permissions", bad_input, false, "s-attached"},
                          {"a repeated key", approval_params("bad"), true, "s-attached"}};
    for (const auto& c : cases) {
        Fixture f;
        EXPECT_TRUE(on_callback_call(f.app, *f.client, c.params, c.repeated_key)) << c.name;
        // A second delivery counts as handled but must not be denied again, which the single sent
        // request below proves.
        EXPECT_TRUE(on_callback_call(f.app, *f.client, c.params, c.repeated_key)) << c.name;
        EXPECT_FALSE(f.app.approval->visible) << c.name;
        EXPECT_TRUE(f.app.approval->pending.empty()) << c.name;
        auto sent = f.sent();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        // The denial goes out without the dialog ever opening, and it has the same shape as an
        // answer the user chose.
        EXPECT_EQ(server::json::to_compact(sent[0]["params"]),
                  std::string(R"({"sessionId":")") + c.session +
                      R"(","result":{"callbackId":"bad","error":null,"output":{"type":"approval","decision":{"type":"deny"},"feedback":null}}})")
            << c.name;
    }
}

TEST(ApprovalAnswers, NotAnApprovalIsLeftAlone) {
    Fixture f;
    // Params that are not an object, a callback that is not an object, and a callback of another
    // kind. All return true, so the caller does not hold them for later, and none is denied.
    for (const char* text : {R"([1])", R"({"callback":5})", R"({"callback":{"callbackId":"a","detail":{"kind":"user_input"}}})"}) {
        EXPECT_TRUE(on_callback_call(f.app, *f.client, Json::parse(text))) << text;
    }
    EXPECT_TRUE(f.sent().empty());
    EXPECT_TRUE(f.app.approval->pending.empty());
}

TEST(ApprovalEvents, OnlyTheShownCallbackTakesEvents) {
    Fixture f;
    f.show("a");
    // An answer for "b" while "a" is shown, as can happen when an event comes late; it must not
    // close the dialog.
    Event late;
    late.kind = Event::Kind::Answered;
    late.callback_id = "b";
    apply_event(f.app, std::move(late));
    EXPECT_TRUE(f.app.approval->visible);

    Event preview;
    preview.kind = Event::Kind::PreviewLoaded;
    preview.callback_id = "a";
    preview.preview = FileEditEffectOutput{"f.txt", std::nullopt, std::nullopt, {}};
    // Set beforehand so that the last check can see the loaded preview clear it.
    f.app.approval->detail_key = "a";
    apply_event(f.app, std::move(preview));
    ASSERT_TRUE(f.app.approval->preview);
    EXPECT_EQ(f.app.approval->preview->file, "f.txt");
    EXPECT_FALSE(f.app.approval->detail_key);
}

TEST(ApprovalMouse, WheelScrollsTheDetailWithinItsRows) {
    Fixture f;
    f.show("a");
    auto& s = *f.app.approval;
    // Ten rows with four visible give a largest offset of 10 - 4 = 6, where the wheel ends up.
    s.detail_total = 10;
    s.detail_visible = 4;
    input::handle_mouse(f.app, input::MouseKind::WheelDown);
    input::handle_mouse(f.app, input::MouseKind::WheelDown);
    input::handle_mouse(f.app, input::MouseKind::WheelDown);
    input::handle_mouse(f.app, input::MouseKind::WheelDown);
    EXPECT_EQ(s.detail_offset, 6u);
    input::handle_mouse(f.app, input::MouseKind::Other);
    EXPECT_EQ(s.detail_offset, 6u);
    // A page is the four visible rows: 6 goes to 2, and the next page stops at 0. Two pages down
    // then give 4 and 6, not 8.
    input::handle_key(f.app, *f.client, key(KeyCode::Type::PageUp));
    EXPECT_EQ(s.detail_offset, 2u);
    input::handle_key(f.app, *f.client, key(KeyCode::Type::PageUp));
    EXPECT_EQ(s.detail_offset, 0u);
    input::handle_key(f.app, *f.client, key(KeyCode::Type::PageDown));
    input::handle_key(f.app, *f.client, key(KeyCode::Type::PageDown));
    EXPECT_EQ(s.detail_offset, 6u);
    EXPECT_TRUE(f.sent().empty());
}

}  // namespace
}  // namespace qarv::approval

namespace qarv::approval {
namespace {

// Covers the whole way to a preview: the callback starts the load, a pool thread reads the file,
// and the result returns as an event for the shown dialog.
TEST(ApprovalPreview, ShownFileEditGetsItsPreviewFromThePool) {
    Fixture f;
    const std::string path = ::testing::TempDir() + "approval_preview_probe.txt";
    {
        std::FILE* out = std::fopen(path.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs("one\ntwo\n", out);
        std::fclose(out);
    }
    // Starts as the shell approval and has its kind and input replaced, since only these differ
    // for a file edit.
    Json params = approval_params("edit");
    params["callback"]["detail"]["effect"]["kind"] = "file_edit";
    params["callback"]["detail"]["effect"]["input"] = Json{{"filePath", path}, {"oldString", "two"}, {"newString", "2"}};
    ASSERT_TRUE(on_callback_call(f.app, *f.client, params));
    // The load runs in real time, so the loop gives it up to 200 turns of 10 ms, about two
    // seconds, and stops once the preview is there. The events are applied here by hand because
    // apply_events only polls and would not wait.
    for (int i = 0; i < 200 && !f.app.approval->preview; ++i) {
        f.io.run_for(std::chrono::milliseconds(10));
        f.io.restart();
        while (auto ev = f.events->try_recv()) apply_event(f.app, std::move(*ev));
    }
    ASSERT_TRUE(f.app.approval->preview);
    ASSERT_EQ(f.app.approval->preview->occurrences.size(), 1u);
    EXPECT_EQ(f.app.approval->preview->occurrences[0].start_line, 2u);
    // The load counts as in flight while it runs and must be off the count once its event is
    // applied.
    EXPECT_EQ(f.app.in_flight.count(), 0u);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace qarv::approval
