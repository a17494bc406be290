/*
 * Feeds notifications and startup events into an App and checks the state they leave.
 * apply_notification takes one message and hands it back when it has to wait; absorb_notification
 * applies one, then drains the channel up to a limit and parks a handed-back message in held.
 * Startup events and a server close move the session between Starting, Idle and Halted. Session id
 * and status decide what is applied, so most tests set them before sending anything.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "event_loop/app.hpp"
#include "event_loop/event_handler.hpp"
#include "event_loop/notifications.hpp"
#include "loop_harness.hpp"
#include "approval/approval.hpp"
#include "event_loop/overlays.hpp"
#include "startup/trust_folders.hpp"
#include "event_loop/view.hpp"

namespace qarv::event_loop::testing {
namespace {

using app::Status;
using Kind = app::Status::Kind;

// Made anew for each test or table case, so no transcript entry, toast or status carries over. The
// client is built on a default-constructed connection, writer and sender; config_tx is used only
// by the startup events.
struct Fakes {
    std::shared_ptr<server::process::Client> client = std::make_shared<server::process::Client>(
        std::make_shared<server::process::Connection>(), server::process::WriterSender(), rt::Sender<Notification>());
    rt::Sender<config_fields::Loaded> config_tx;
    app::App app;
};

Notification note(const std::string& method, const char* params) { return {method, Json::parse(params)}; }

// status is set before the notification is applied and status_after is expected afterwards.
// entries and toasts are totals, since each case begins with a new app.
struct NotificationCase {
    const char* name;
    Kind status;
    Notification notification;
    std::size_t entries;
    Kind status_after;
    std::size_t toasts;
};

// Entries and turn changes are dropped while starting, and entries also while halted, but warnings
// and errors still raise a toast in those states. A message naming another session is ignored,
// while one with no session id counts as this session's. A warning without text raises no toast.
TEST(ApplyNotification, GatesByStatusAndSession) {
    const NotificationCase cases[] = {
        {"entry applied", Kind::Idle, entry_added("e1"), 1, Kind::Idle, 0},
        {"entry while starting", Kind::Starting, entry_added("e1"), 0, Kind::Starting, 0},
        {"entry while halted", Kind::Halted, entry_added("e1"), 0, Kind::Halted, 0},
        {"entry of another session", Kind::Idle,
         note("history/entryAdded", R"({"sessionId":"other","entry":{"id":"x","type":"message","role":"user"}})"), 0,
         Kind::Idle, 0},
        {"entry without a session id", Kind::Idle,
         note("history/entryAdded", R"({"entry":{"id":"x","type":"message","role":"user"}})"), 1, Kind::Idle, 0},
        {"turn started", Kind::Idle, note("turn/started", R"({"sessionId":"s-1","turn":{"id":"t"}})"), 0, Kind::Busy, 0},
        {"turn started elsewhere", Kind::Idle, note("turn/started", R"({"sessionId":"other"})"), 0, Kind::Idle, 0},
        {"turn completed", Kind::Busy, note("turn/completed", R"({"sessionId":"s-1"})"), 0, Kind::Idle, 0},
        {"turn started while starting", Kind::Starting, note("turn/started", R"({"sessionId":"s-1"})"), 0,
         Kind::Starting, 0},
        {"warning while starting", Kind::Starting, note("warning", R"({"warning":{"message":"slow"}})"), 0,
         Kind::Starting, 1},
        {"error while halted", Kind::Halted, note("error", R"({"error":{"message":"boom"}})"), 0, Kind::Halted, 1},
        {"warning without text", Kind::Idle, note("warning", R"({"warning":{}})"), 0, Kind::Idle, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fakes f;
        f.app.session.id = "s-1";
        // Any kind not named in the chain falls through to Starting.
        f.app.session.status = c.status == Kind::Busy ? Status::busy(app::Clock::now())
                               : c.status == Kind::Idle ? Status::idle()
                               : c.status == Kind::Halted ? Status::halted()
                                                          : Status::starting();
        // The table is const and the handler is given an rvalue, so it gets a copy to move from.
        Notification n = c.notification;
        // An empty result means there is nothing to retry. That holds for dropped messages as well
        // as applied ones.
        EXPECT_FALSE(event_handler::apply_notification(f.app, *f.client, std::move(n)));
        EXPECT_EQ(f.app.view->transcript.size(), c.entries);
        EXPECT_EQ(f.app.session.status.kind(), c.status_after);
        EXPECT_EQ(f.app.overlays->toasts.toasts().size(), c.toasts);
    }
}

TEST(ApplyNotification, ApprovalCallbackDeferredWhileTheBacklogIsFull) {
    Fakes f;
    f.app.set_status(Status::idle());
    f.app.approval->current = approval::ApprovalCallback{};  // a dialog shows, so nothing leaves the queue
    f.app.approval->visible = true;
    // 63 waiting callbacks leave room for exactly one more: cb-63 becomes the 64th, and cb-64
    // finds the queue full.
    for (int i = 0; i < 63; ++i) {
        approval::ApprovalCallback c;
        c.callback_id = "p" + std::to_string(i);
        f.app.approval->pending.push_back(c);
    }
    EXPECT_FALSE(event_handler::apply_notification(f.app, *f.client, approval_callback("cb-63")));
    EXPECT_EQ(f.app.approval->pending.size(), 64u);

    // The caller gets the notification back and has to keep it for a later try, since the queue
    // did not take it.
    auto deferred = event_handler::apply_notification(f.app, *f.client, approval_callback("cb-64"));
    ASSERT_TRUE(deferred);
    EXPECT_EQ(*deferred, approval_callback("cb-64")) << "a deferred notification comes back whole";
}

TEST(AbsorbNotification, DrainsAtMost512MoreAndStopsAtTheHeldOne) {
    asio::io_context io;
    Fakes f;
    f.app.session.id = "s-1";
    f.app.set_status(Status::idle());
    // Unbounded, so 600 sends succeed before anything reads from the channel.
    auto [tx, rx] = rt::channel<Notification>(rt::kUnbounded);
    for (int i = 0; i < 600; ++i) ASSERT_TRUE(tx.try_send(entry_added("e" + std::to_string(i))));
    std::optional<Notification> held;
    notifications::absorb_notification(f.app, *f.client, rx, entry_added("first"), held);
    // The entry passed in plus 512 drained ones make 513, which leaves 600 - 512 = 88 in the
    // channel.
    EXPECT_EQ(f.app.view->transcript.size(), 513u);
    EXPECT_FALSE(held);

    f.app.approval->current = approval::ApprovalCallback{};  // a dialog shows, so nothing leaves the queue
    f.app.approval->visible = true;
    // Filled to the limit of 64 this time, so the next approval callback cannot be queued.
    for (int i = 0; i < 64; ++i) {
        approval::ApprovalCallback c;
        c.callback_id = "p" + std::to_string(i);
        f.app.approval->pending.push_back(c);
    }
    notifications::absorb_notification(f.app, *f.client, rx, entry_added("second"), held);  // drains 12 + 88 queued
    ASSERT_TRUE(tx.try_send(approval_callback("cb")));
    ASSERT_TRUE(tx.try_send(entry_added("behind")));
    // "third" is applied first, then the drain meets the callback, which goes into held. Draining
    // on past it would apply "behind" ahead of a message that was sent earlier.
    notifications::absorb_notification(f.app, *f.client, rx, entry_added("third"), held);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->method, "callback/call");
    EXPECT_FALSE(f.app.view->transcript.contains("behind"));
    EXPECT_TRUE(rx.try_recv()) << "what follows the held one stays queued";
}

// createdAt is -i, so a higher number means an older child: c0 is the newest. updatedAt is the
// same for all, which leaves createdAt to decide the order expected below.
Notification child_updated(int i, const std::string& name, const char* status = "idle") {
    return {"session/childSessionUpdated",
            Json{{"sessionId", "s-1"},
                 {"childSession",
                  {{"id", "c" + std::to_string(i)},
                   {"name", name},
                   {"agentType", "explore"},
                   {"status", {{"type", status}}},
                   {"createdAt", -i},
                   {"updatedAt", 0}}}}};
}

// Every drained batch of child updates leaves the list rows as one row update
// after each of them would: all children listed in their order, the last
// update of each shown.
TEST(AbsorbNotification, ChildUpdatesOfABatchReachTheListRows) {
    Fakes f;
    f.app.session.id = "s-1";
    f.app.set_status(Status::idle());
    auto [tx, rx] = rt::channel<Notification>(rt::kUnbounded);
    // Children 1 to 1199 are queued here and child 0 is passed in directly, giving 1200 distinct
    // ids. The later update of c600 reuses an id and must not add a row.
    for (int i = 1; i < 1200; ++i) ASSERT_TRUE(tx.try_send(child_updated(i, "scout")));
    ASSERT_TRUE(tx.try_send(child_updated(600, "renamed")));
    std::optional<Notification> held;
    notifications::absorb_notification(f.app, *f.client, rx, child_updated(0, "scout"), held);
    // Held by reference, so the checks after later calls read the updated rows.
    const auto& rows = f.app.subagents->list.rows;
    // c0 plus the 512 drained children c1 to c512.
    ASSERT_EQ(rows.size(), 513u) << "the first batch is listed when it ends";
    EXPECT_EQ(rows.front().id, "c512") << "newest createdAt last: the list is in order";
    while (auto next = rx.try_recv()) notifications::absorb_notification(f.app, *f.client, rx, std::move(*next), held);
    ASSERT_EQ(rows.size(), 1200u);
    EXPECT_EQ(rows.front().id, "c1199");
    EXPECT_EQ(rows.back().id, "c0");
    // With the oldest first, c1199 is at index 0 and child i at 1199 - i, so c600 is at 599.
    EXPECT_EQ(rows[1199 - 600].name, "renamed");

    // A child that starts running keeps the ones added beside it listed.
    ASSERT_TRUE(tx.try_send(child_updated(2000, "late", "failed")));
    // c5 is already listed and only changes status, while c2000 is drained in the same batch. The
    // count therefore grows by one, from 1200 to 1201, and createdAt -2000 puts c2000 in front.
    notifications::absorb_notification(f.app, *f.client, rx, child_updated(5, "scout", "running"), held);
    EXPECT_EQ(rows.size(), 1201u);
    EXPECT_EQ(rows.front().id, "c2000");
}

// The reason depends on the status at the time of the close: during startup or after it. When
// closed is false, status and transcript must stay as they were.
TEST(SurfaceServerClose, HaltsOnceWithTheReason) {
    struct Case {
        Kind status;
        bool closed;
        bool shown;
        const char* reason;
    };
    const Case cases[] = {
        {Kind::Starting, true, true, "the app server exited during startup"},
        {Kind::Idle, true, true, "the app server exited unexpectedly"},
        {Kind::Idle, false, false, nullptr},
    };
    for (const auto& c : cases) {
        Fakes f;
        f.app.session.status = c.status == Kind::Idle ? Status::idle() : Status::starting();
        EXPECT_EQ(notifications::surface_server_close(f.app, c.closed), c.shown);
        // Set in every case, even where nothing is shown.
        EXPECT_TRUE(f.app.session.server_close_surfaced);
        if (!c.shown) {
            EXPECT_EQ(f.app.session.status.kind(), c.status);
            EXPECT_EQ(f.app.view->transcript.size(), 0u);
            continue;
        }
        EXPECT_EQ(f.app.session.status.kind(), Kind::Halted);
        EXPECT_EQ(f.app.session.startup_error, std::optional<std::string>(c.reason));
        ASSERT_EQ(f.app.view->transcript.size(), 1u);
        const Json raw = f.app.view->transcript.entries()[0].raw().json();
        // The transcript text is the same for both reasons; the specific one is kept in
        // startup_error.
        EXPECT_EQ(raw["message"], "App server closed unexpectedly. Press Ctrl+C to exit.");
        // rfind with position 0 tests for a prefix. The rest of the id is left open.
        EXPECT_EQ(raw["id"].get<std::string>().rfind("rs-server-closed-", 0), 0u);
    }
}

TEST(ApplyStartupEvent, TrustPromptOpensTheDialogAndNothingAnswersForTheUser) {
    Fakes f;
    auto [gate_tx, gate_rx] = startup::trust_gate();
    // The app holds the sending end and the test keeps the receiving end, so an answer sent
    // without the user would show up in gate_rx.
    f.app.trust_folders->gate = gate_tx;
    auto details = std::make_unique<startup::WorkspaceTrustDetails>();
    details->cwd = "/r/p";
    startup::StartupEvent ev{startup::StartupEvent::TrustPrompt{std::move(details)}};
    EXPECT_FALSE(event_handler::apply_startup_event(f.app, *f.client, f.config_tx, std::move(ev)));
    EXPECT_FALSE(gate_rx.try_recv()) << "only the user's choice answers the trust question";
    EXPECT_TRUE(f.app.trust_folders->is_open);
    ASSERT_TRUE(f.app.trust_folders->details);
    EXPECT_EQ(f.app.trust_folders->details->cwd, "/r/p");
    // Opening the dialog does not finish the startup; the session is still starting while the
    // question is open.
    EXPECT_EQ(f.app.session.status.kind(), Kind::Starting);
    EXPECT_TRUE(f.app.trust_prompted);
}

TEST(ApplyStartupEvent, SessionReadyAndFailures) {
    Fakes f;
    using E = startup::StartupEvent;
    EXPECT_FALSE(event_handler::apply_startup_event(f.app, *f.client, f.config_tx, E{E::SessionId{"s-9"}}));
    EXPECT_EQ(f.app.session.id, std::optional<std::string>("s-9"));
    // The session id has to reach the client's connection as well as the app.
    EXPECT_EQ(f.client->connection()->active_session(), std::optional<std::string>("s-9"));

    auto ready = std::make_unique<startup::Ready>();
    // The state carries its history along, so a single Ready event both fills the transcript and
    // turns the session idle.
    ready->state = Json::parse(R"({"eventId":3,"session":{"id":"s-9"},"history":[
        {"id":"h1","type":"message","role":"user","content":[{"type":"text","text":"hi"}]}]})");
    EXPECT_FALSE(event_handler::apply_startup_event(f.app, *f.client, f.config_tx, E{E::Ready{std::move(ready)}}));
    EXPECT_EQ(f.app.session.status.kind(), Kind::Idle);
    EXPECT_TRUE(f.app.view->transcript.contains("h1"));

    // A Failed text is stored unchanged, brackets included, while a ConfigError gets a prefix:
    // "bad config" becomes "Invalid configuration: bad config".
    for (auto* text : {"handshake failed: [x] y", "bad config"}) {
        // f is idle by now, so each failure gets a new app that has not yet become ready.
        Fakes g;
        const bool config_error = std::string(text) == "bad config";
        E failed = config_error ? E{E::ConfigError{text}} : E{E::Failed{text}};
        EXPECT_FALSE(event_handler::apply_startup_event(g.app, *g.client, g.config_tx, std::move(failed)));
        EXPECT_EQ(g.app.session.status.kind(), Kind::Halted);
        EXPECT_EQ(g.app.session.startup_error,
                  std::optional<std::string>(config_error ? std::string("Invalid configuration: ") + text : text));
    }
}

}  // namespace
}  // namespace qarv::event_loop::testing
