/*
 * Checks the channels that connect sets up between an App and its event loop. connect puts a
 * sender into each feature's slot on the App and returns the receivers as UiChannels, which
 * sources then hands on to the loop together with the notification and startup receivers. Many
 * events carry a guard of the App's in_flight counter, taken before the send; committing or
 * dropping the event gives it back. The tests follow that count through normal delivery, a full
 * channel and a loop that has gone.
 */
#include "event_loop/channels.hpp"

#include <gtest/gtest.h>

#include "rt/spawn.hpp"
#include "commands/agents.hpp"
#include "approval/approval.hpp"
#include "commands/event/event.hpp"
#include "connector_auth/connector_auth.hpp"
#include "observability/feedback.hpp"
#include "config/log_level_picker.hpp"
#include "mcp/mcp.hpp"
#include "mcp/mcp_oauth.hpp"
#include "config/model_picker.hpp"
#include "transcript/turn_summary.hpp"
#include "transcript/older_history.hpp"
#include "composer/paste_image.hpp"
#include "message_queue/events.hpp"
#include "resume_picker/resume_picker.hpp"
#include "rewind/rewind.hpp"
#include "subagents/subagents.hpp"
#include "config/theme_picker.hpp"
#include "config/thinking_picker.hpp"
#include "event_loop/voice_state.hpp"

namespace qarv::channels {
namespace {

// Member order matters: app has to exist before the initializer of ui passes it to connect, and it
// is destroyed after ui.
struct Connected {
    app::App app;
    UiChannels ui = connect(app);
};

// Each slot's sender reaches the matching receiver of the loop's sources.
TEST(Channels, EverySlotFeedsItsOwnSource) {
    Connected c;
    auto& app = c.app;
    // Copied out first, because the sources call below consumes c.ui.
    auto config_tx = c.ui.config_tx;
    auto [notif_tx, notif_rx] = rt::channel<server::process::Notification>(512);
    auto [startup_tx, startup_rx] = startup::event_channel();
    EventSources s = std::move(c.ui).sources(std::move(notif_rx), std::move(startup_rx), {});

    // Each call raises the count by one and the guard then sits in the queued event, so the 17
    // sends below leave 17 outstanding.
    auto counted = [&] { return app.in_flight.enter(); };
    ASSERT_TRUE(config_tx.try_send({}));
    ASSERT_TRUE(app.theme_picker->sender->try_send({counted()}));
    ASSERT_TRUE(app.model_picker->sender->try_send({counted()}));
    ASSERT_TRUE(app.log_level_picker->sender->try_send({counted()}));
    ASSERT_TRUE(app.thinking_picker->sender->try_send({counted()}));
    ASSERT_TRUE(app.agents->agent_tx->try_send({counted()}));
    ASSERT_TRUE(app.resume_picker->sender->try_send({counted()}));
    ASSERT_TRUE(app.rewind->sender->try_send({counted()}));
    ASSERT_TRUE(app.mcp->events->try_send({counted()}));
    ASSERT_TRUE(app.mcp_oauth->events->try_send({counted()}));
    ASSERT_TRUE(app.connector_auth->events->try_send({counted()}));
    ASSERT_TRUE(app.commands->sender->try_send({counted()}));
    ASSERT_TRUE(app.queue->sender->try_send({counted()}));
    ASSERT_TRUE(app.approval->tx->try_send({counted()}));
    ASSERT_TRUE(app.feedback->events->try_send({counted()}));
    ASSERT_TRUE(app.pasted_images->sender->try_send({counted()}));
    ASSERT_TRUE(app.subagents->child_events->try_send({subagents::child::Failed{"c"}, counted()}));
    ASSERT_TRUE(app.older_history->sender->try_send({{}, std::nullopt, counted()}));
    EXPECT_EQ(app.in_flight.count(), 17u);

    // The uncounted families.
    ASSERT_TRUE(app.narrator->sender->try_send({std::string("summary")}));
    ASSERT_TRUE(app.voice->sender->try_send(voice::event::Notice{"n"}));
    telemetry::enqueue(app, "qarv.test", server::json::Json::object());
    EXPECT_EQ(app.in_flight.count(), 17u);

    EXPECT_EQ(s.config.size(), 1u);
    EXPECT_EQ(s.turn_summary.try_recv()->summary, "summary");
    EXPECT_TRUE(std::holds_alternative<voice::event::Notice>(*s.voice.try_recv()));
    EXPECT_EQ(s.telemetry.try_recv()->name, "qarv.test");

    // The loop commits each counted event once, whoever applies it.
    auto commit = [&](auto& rx) {
        // Finds nothing if a slot feeds the wrong receiver. ASSERT_TRUE leaves only this lambda,
        // not the test, so the remaining sources are still checked.
        auto ev = rx.try_recv();
        ASSERT_TRUE(ev);
        app.commit_finished(ev->guard);
    };
    commit(s.theme_picker);
    commit(s.model_picker);
    commit(s.log_level_picker);
    commit(s.thinking_picker);
    commit(s.agents);
    commit(s.resume_picker);
    commit(s.rewind);
    commit(s.mcp);
    commit(s.mcp_oauth);
    commit(s.connector_auth);
    commit(s.command);
    commit(s.queue);
    commit(s.approval);
    commit(s.feedback);
    commit(s.paste_image);
    commit(s.child_session);
    commit(s.older_history);
    EXPECT_EQ(app.in_flight.count(), 0u);
}

TEST(Channels, CapacitiesAsTheFeaturesNeedThem) {
    Connected c;
    // Sends until the channel refuses. Nothing reads meanwhile, so the number accepted is the
    // capacity; the receivers stay alive in c, so a refusal means full and not closed.
    auto fill = [](auto& slot, auto make) {
        std::size_t n = 0;
        while (slot->try_send(make())) ++n;
        return n;
    };
    auto& app = c.app;
    EXPECT_EQ(fill(app.theme_picker->sender, [] { return theme_picker::Event{}; }), 1u);
    EXPECT_EQ(fill(app.agents->agent_tx, [] { return agents::Event{}; }), 1u);
    EXPECT_EQ(fill(app.approval->tx, [] { return approval::Event{}; }), 4u);
    EXPECT_EQ(fill(app.commands->sender, [] { return commands::event::CommandEvent{}; }), 16u);
    EXPECT_EQ(fill(app.queue->sender, [] { return message_queue::events::QueueEvent{}; }), 32u);
    EXPECT_EQ(fill(app.voice->sender, [] { return voice::VoiceEvent{voice::event::Finished{}}; }), 256u);
    EXPECT_EQ(fill(app.telemetry_tx, [] { return telemetry::TelemetryEvent{}; }), 64u);
    EXPECT_EQ(fill(app.older_history->sender, [] { return older_history::Event{}; }), 1u);
}

TEST(Channels, ConnectAgainClosesTheReplacedChannels) {
    app::App app;
    UiChannels first = connect(app);
    EXPECT_FALSE(first.mcp.is_closed());
    // Replaces the senders in the App's slots. With its last sender gone, a receiver held by
    // `first` sees its channel closed.
    UiChannels second = connect(app);
    EXPECT_TRUE(first.mcp.is_closed());
    EXPECT_TRUE(first.voice.is_closed());
    EXPECT_FALSE(second.mcp.is_closed());
    EXPECT_FALSE(first.config.is_closed());  // its sender lives in `first`
}

// A reporting task as the features write it: counted before it starts, the
// guard travels in the event.
asio::awaitable<void> report(std::optional<rt::Sender<theme_picker::Event>> slot, rt::InFlight::Guard guard,
                             bool& sent) {
    // Slot and guard are taken by value, so they live in the coroutine frame while a send is
    // suspended. `sent` is a reference and has to outlive the task.
    if (!slot) co_return;  // the guard goes with the frame
    // Built before the co_await: GCC 12 mishandles a temporary holding the guard
    // in the awaited expression (it is released while the send still waits).
    theme_picker::Event event{std::move(guard)};
    // Suspends while the channel is full. If the receiver is gone there is no value, and `sent`
    // becomes false.
    auto result = co_await slot->send(std::move(event));
    sent = result.has_value();
}

TEST(Channels, FullPickerChannelMakesTheSecondReportWait) {
    asio::io_context ctx;
    Connected c;
    auto& app = c.app;
    bool first = false, second = false;
    // enter() runs while the arguments are built, so both reports are counted before either one is
    // sent.
    rt::spawn(ctx.get_executor(), report(app.theme_picker->sender, app.in_flight.enter(), first));
    auto waiting = rt::spawn(ctx.get_executor(), report(app.theme_picker->sender, app.in_flight.enter(), second));
    // The channel holds one event: the first report fits, the second suspends in its send and
    // keeps its guard.
    ctx.poll();
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_FALSE(waiting.is_finished());
    EXPECT_EQ(app.in_flight.count(), 2u);

    auto ev = c.ui.theme_picker.try_recv();
    ASSERT_TRUE(ev);
    theme_picker::apply_event(app, std::move(*ev));
    EXPECT_EQ(app.in_flight.count(), 1u);
    // Taking the event out made room, but the waiting task resumes only when the context is polled
    // again.
    ctx.poll();
    EXPECT_TRUE(second);
    EXPECT_TRUE(waiting.is_finished());
    theme_picker::apply_event(app, std::move(*c.ui.theme_picker.try_recv()));
    EXPECT_EQ(app.in_flight.count(), 0u);
}

TEST(Channels, UndeliverableReportsStillSettleTheCount) {
    asio::io_context ctx;
    app::App app;
    auto poll = [&] {  // the context stops whenever it runs out of work
        ctx.restart();
        ctx.poll();
    };
    // Starts as true, so that the false further down must come from the failed send; with an empty
    // slot the report returns without touching it.
    bool sent = true;
    // Before connect: the slot is empty.
    rt::spawn(ctx.get_executor(), report(app.theme_picker->sender, app.in_flight.enter(), sent));
    poll();
    EXPECT_EQ(app.in_flight.count(), 0u);

    // The loop is gone: its receivers were dropped.
    {
        // The App keeps its senders when ui is destroyed, so the next report finds a filled slot
        // whose receiver is gone.
        UiChannels ui = connect(app);
    }
    rt::spawn(ctx.get_executor(), report(app.theme_picker->sender, app.in_flight.enter(), sent));
    poll();
    EXPECT_FALSE(sent);
    EXPECT_EQ(app.in_flight.count(), 0u);

    // The loop ends while a report waits for room.
    auto ui = std::make_unique<UiChannels>(connect(app));
    bool a = false, b = false;
    rt::spawn(ctx.get_executor(), report(app.theme_picker->sender, app.in_flight.enter(), a));
    rt::spawn(ctx.get_executor(), report(app.theme_picker->sender, app.in_flight.enter(), b));
    poll();
    EXPECT_EQ(app.in_flight.count(), 2u);
    // Dropping the receivers wakes the waiting report with a failure. The event already queued
    // goes with its channel, guard included, which takes the count from 2 to 0 although that send
    // had succeeded.
    ui.reset();
    poll();
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);
    EXPECT_EQ(app.in_flight.count(), 0u);
}

}  // namespace
}  // namespace qarv::channels
