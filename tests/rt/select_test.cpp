#include "rt/select.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/loop.hpp"
#include "support/slow_pipe.hpp"
#include "rt/spawn.hpp"

namespace qarv::rt {
namespace {

using namespace std::chrono_literals;
using testing::PrintTo;
using testing::run_on;

// A loop in miniature: a shutdown-like signal, a timer, a deadline, two
// channels, a watch and an input channel that reports its end, in this order.
struct Sources {
    explicit Sources(asio::io_context& ctx)
        : ex(ctx.get_executor()),
          signal(ex, [this]() -> asio::awaitable<void> { co_await signal_rx.recv(); }),
          timer(1h, Clock::now() + 1h) {
        std::tie(signal_tx, signal_rx) = channel<int>(1);
        std::tie(a_tx, a_rx) = channel<int>(8);
        std::tie(b_tx, b_rx) = channel<int>(8);
        std::tie(input_tx, input_rx) = channel<int>(8);
        std::tie(flag_tx, flag_rx) = watch<bool>(ex, false);
    }
    asio::any_io_executor ex;
    Sender<int> signal_tx;
    Receiver<int> signal_rx;
    Pending<void> signal;
    Interval timer;
    Sender<int> a_tx, b_tx, input_tx;
    Receiver<int> a_rx, b_rx, input_rx;
    WatchSender<bool> flag_tx;
    WatchReceiver<bool> flag_rx;
};

struct Loop {
    explicit Loop(Sources& s) : sel(s.ex) {
        sel.on_ready(s.signal, [this](std::monostate) { log("signal"); });
        sel.on_tick(s.timer, [this] { log("tick"); });
        deadline = sel.on_deadline([this] {
            log("deadline");
            sel.set_deadline(deadline, std::nullopt);  // a due deadline stays due until cleared
        });
        sel.on_recv(s.a_rx, [this](int v) { log("a" + std::to_string(v)); });
        b = sel.on_recv(s.b_rx, [this](int v) { log("b" + std::to_string(v)); });
        sel.on_change(s.flag_rx, [this](std::optional<bool> v) {
            log(v ? (*v ? "flag=true" : "flag=false") : "flag gone");
        });
        sel.on_recv_or_closed(s.input_rx, [this](std::optional<int> v) {
            log(v ? "in" + std::to_string(*v) : std::string("input end"));
        });
    }
    void log(const std::string& what) {
        if (!trace.empty()) trace += ' ';
        trace += what;
    }
    // Runs `turns` turns; each turn handles exactly one arm.
    asio::awaitable<std::string> turns(int n) {
        for (int i = 0; i < n; ++i) co_await sel.next();
        co_return trace;
    }
    Select sel;
    Select::ArmId deadline = 0, b = 0;
    std::string trace;
};

struct SelectCase {
    const char* name;
    std::function<void(Sources&, Loop&)> prepare;
    int turns;
    const char* expected;
};

class SelectBehaviour : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectBehaviour, HandlesOneArmPerTurnInPriorityOrder) {
    asio::io_context ctx;
    Sources s(ctx);
    Loop loop(s);
    GetParam().prepare(s, loop);
    EXPECT_EQ(run_on(ctx, loop.turns(GetParam().turns)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectBehaviour,
    ::testing::Values(
        SelectCase{"priority_order_one_per_turn",
             [](Sources& s, Loop& l) {
                 (void)s.input_tx.try_send(1);
                 (void)s.b_tx.try_send(1);
                 (void)s.a_tx.try_send(1);
                 (void)s.a_tx.try_send(2);
                 s.flag_tx.send(true);
                 s.timer.reset(Clock::now() - 1h);  // due now
                 l.sel.set_deadline(l.deadline, Clock::now());
                 (void)s.signal_tx.try_send(0);
             },
             8, "signal tick deadline a1 a2 b1 flag=true in1"},
        SelectCase{"disabled_arm_is_not_polled_and_keeps_its_items",
             [](Sources& s, Loop& l) {
                 (void)s.b_tx.try_send(1);
                 (void)s.input_tx.try_send(1);
                 l.sel.set_enabled(l.b, false);
             },
             1, "in1"},
        SelectCase{"closed_channel_is_skipped_not_handled",
             [](Sources& s, Loop&) {
                 { auto gone = std::move(s.a_tx); }
                 (void)s.b_tx.try_send(3);
             },
             1, "b3"},
        SelectCase{"queued_items_drain_before_the_close_is_seen",
             [](Sources& s, Loop&) {
                 (void)s.input_tx.try_send(1);
                 { auto gone = std::move(s.input_tx); }
             },
             2, "in1 input end"},
        SelectCase{"watch_reports_value_then_sender_gone",
             [](Sources& s, Loop&) {
                 s.flag_tx.send(true);
                 { auto gone = std::move(s.flag_tx); }
             },
             2, "flag=true flag gone"},
        SelectCase{"parks_until_a_later_send",
             [](Sources& s, Loop&) { asio::post(s.ex, [&s] { (void)s.b_tx.try_send(9); }); }, 1,
             "b9"},
        SelectCase{"parks_until_the_deadline",
             [](Sources&, Loop& l) { l.sel.set_deadline(l.deadline, Clock::now() + 5ms); }, 1,
             "deadline"},
        SelectCase{"signal_awaitable_wakes_a_parked_select",
             [](Sources& s, Loop&) { asio::post(s.ex, [&s] { (void)s.signal_tx.try_send(0); }); },
             1, "signal"}),
    [](const auto& info) { return std::string(info.param.name); });

// With every event arm closed and nothing due, the select must park instead of
// spinning: no handler stays runnable on the loop.
TEST(Select, ClosedArmsDoNotSpin) {
    asio::io_context ctx;
    Sources s(ctx);
    Loop loop(s);
    { auto gone = std::move(s.a_tx); }
    { auto gone = std::move(s.b_tx); }
    auto h = spawn(ctx.get_executor(),
                   [](Loop& l) -> asio::awaitable<void> { co_await l.sel.next(); }(loop));
    ctx.poll();
    EXPECT_EQ(ctx.poll_one(), 0u);
    EXPECT_FALSE(h.is_finished());
    (void)s.input_tx.try_send(4);  // a live arm still wakes it
    ctx.poll();
    EXPECT_TRUE(h.is_finished());
    EXPECT_EQ(loop.trace, "in4");
}

// A frame that outlasts the ticks' periods: the ticks that fell due while it
// ran wait behind the key typed meanwhile, however many of them there are; a
// tick that was due before the frame keeps its place; a missed tick still
// fires once when nothing else waits.
TEST(Select, TicksMissedDuringASlowHandlerWaitBehindInput) {
    struct Case {
        const char* name;
        int keys_per_frame;  // typed while each frame is drawn
        int turns;
        const char* expected;
    };
    const Case cases[] = {
        {"a key after every frame", 1, 6, "frame loading key frame key frame"},
        {"nothing typed: the missed frame tick still fires", 0, 4, "frame loading frame frame"},
    };
    for (const auto& c : cases) {
        asio::io_context ctx;
        auto t = Clock::now();
        Select sel(ctx.get_executor(), [&] { return t; });
        Interval frame(16ms, t);
        Interval loading(100ms, t - 1ms);  // due before the first frame begins
        auto [key_tx, key_rx] = channel<int>(8);
        std::string trace;
        const auto log = [&](const char* what) {
            if (!trace.empty()) trace += ' ';
            trace += what;
        };
        sel.on_tick(frame, [&] {
            log("frame");
            t += 250ms;
            for (int i = 0; i < c.keys_per_frame; ++i) (void)key_tx.try_send(i);
        });
        sel.on_tick(loading, [&] { log("loading"); });
        sel.on_recv(key_rx, [&](int) { log("key"); });
        auto turns = [&]() -> asio::awaitable<void> {
            for (int i = 0; i < c.turns; ++i) co_await sel.next();
        };
        run_on(ctx, turns());
        EXPECT_EQ(trace, c.expected) << c.name;
    }
}

// A full pipe: the writable arm parks (no spinning, no handler) until the
// reader drains it, then fires; a disabled arm never waits on the descriptor.
TEST(Select, WritableArmWaitsForTheDescriptorToTakeMore) {
    asio::io_context ctx;
    test::SlowPipe pipe;
    pipe.fill_up();
    Writable out(ctx.get_executor(), pipe.write_fd);
    Select sel(ctx.get_executor());
    int fired = 0;
    const auto arm = sel.on_writable(out, [&] { ++fired; });
    auto [key_tx, key_rx] = channel<int>(8);
    sel.on_recv(key_rx, [](int) {});
    EXPECT_FALSE(out.ready());

    auto h = spawn(ctx.get_executor(), [](Select& s) -> asio::awaitable<void> { co_await s.next(); }(sel));
    ctx.poll();
    EXPECT_EQ(ctx.poll_one(), 0u) << "parked, not spinning";
    EXPECT_FALSE(h.is_finished());
    (void)pipe.take();
    for (int i = 0; i < 100 && !h.is_finished(); ++i) ctx.run_one_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(h.is_finished());
    EXPECT_EQ(fired, 1);

    // Disabled while nothing waits to be written: keys alone wake the select.
    sel.set_enabled(arm, false);
    (void)key_tx.try_send(1);
    ctx.restart();
    EXPECT_EQ(run_on(ctx, [](Select& s) -> asio::awaitable<Select::ArmId> { co_return co_await s.next(); }(sel)), 1u);
    EXPECT_EQ(fired, 1);
}

TEST(Select, AbortWhileParkedLeavesSourcesIntact) {
    asio::io_context ctx;
    Sources s(ctx);
    Loop loop(s);
    auto h = spawn(ctx.get_executor(),
                   [](Loop& l) -> asio::awaitable<void> { co_await l.sel.next(); }(loop));
    ctx.poll();
    h.abort();
    ctx.poll();
    EXPECT_TRUE(h.is_finished());
    (void)s.a_tx.try_send(1);
    EXPECT_EQ(run_on(ctx, loop.turns(1)), "a1");  // the select is usable again
}

}  // namespace
}  // namespace qarv::rt
