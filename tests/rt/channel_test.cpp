/*
 * Runs small coroutines against the bounded channel and compares what each operation returned,
 * written out as one line of text, with the expected line in the table at the end. The cases cover
 * order and capacity, either side going away, and tasks that are waiting when that happens. Tasks
 * share one io_context, so a case posts to it to let another task run up to its wait before going
 * on.
 */
#include "rt/channel.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/loop.hpp"
#include "rt/spawn.hpp"

namespace qarv::rt {
namespace {

using testing::PrintTo;
using testing::show;
using testing::Trace;

using Case = testing::TraceCase;

class ChannelBehaviour : public ::testing::TestWithParam<Case> {};

TEST_P(ChannelBehaviour, Trace) {
    EXPECT_EQ(testing::run_case(GetParam()), GetParam().expected);
}

// With capacity 2 the third send fails and hands its value back as full(3). Taking 1 frees a slot,
// so the retry is ok and 3 comes out after 2.
asio::awaitable<std::string> bounded_fifo(asio::io_context&) {
    auto [tx, rx] = channel<int>(2);
    Trace t;
    t << tx.try_send(1);
    t << tx.try_send(2);
    t << tx.try_send(3);
    t << rx.try_recv();
    t << tx.try_send(3);
    t << rx.try_recv();
    t << co_await rx.recv();
    t << rx.try_recv();
    co_return t.text;
}

asio::awaitable<std::string> senders_gone_drains_first(asio::io_context&) {
    auto [tx, rx] = channel<int>(4);
    // The copy keeps the channel open after tx is gone. When the copy goes too, 1 and 2 are still
    // delivered before recv() reports the end, and try_recv() then says closed, not empty.
    auto copy = tx;
    (void)tx.try_send(1);
    { auto gone = std::move(tx); }
    Trace t;
    t.text = rx.is_closed() ? "closed" : "open";
    (void)copy.try_send(2);
    { auto gone = std::move(copy); }
    t << rx.try_recv();
    t << co_await rx.recv();
    t << co_await rx.recv();
    t << rx.try_recv();
    co_return t.text;
}

// Both kinds of send fail at once when there is no receiver, and each gives the unsent value back,
// as in closed(7).
asio::awaitable<std::string> receiver_gone_fails_sends(asio::io_context&) {
    auto [tx, rx] = channel<int>(4);
    (void)tx.try_send(1);
    { auto gone = std::move(rx); }
    Trace t;
    t.text = tx.is_closed() ? "closed" : "open";
    t << tx.try_send(7);
    t << co_await tx.send(8);
    co_return t.text;
}

asio::awaitable<std::string> receiver_close_keeps_queue(asio::io_context&) {
    auto [tx, rx] = channel<int>(4);
    (void)tx.try_send(1);
    // Closing refuses new values but keeps the queued 1. After that recv() ends instead of
    // waiting, although tx is still alive.
    rx.close();
    Trace t;
    t << tx.try_send(2);
    t << rx.try_recv();
    t << co_await rx.recv();
    co_return t.text;
}

asio::awaitable<std::string> send_waits_for_room(asio::io_context& ctx) {
    auto [tx, rx] = channel<int>(1);
    (void)tx.try_send(1);
    std::string t;
    // The sender and the string are passed as arguments because arguments live in the coroutine
    // frame, while captures would die with the temporary closure.
    spawn(ctx.get_executor(), [](Sender<int> s, std::string& out) -> asio::awaitable<void> {
        auto r = co_await s.send(2);
        out += "sent:" + show(r) + " ";
    }(tx, t));
    t += "first:" + show(co_await rx.recv()) + " ";
    // Taking 1 made room for the waiting send, which writes "sent:ok" before this line appends its
    // own text.
    t += "second:" + show(co_await rx.recv());
    co_return t;
}

// A send that is already waiting must fail, not hang, when the receiver goes, and it returns its
// value as closed(2).
asio::awaitable<std::string> waiting_sender_fails_when_receiver_goes(asio::io_context& ctx) {
    auto [tx, rx] = channel<int>(1);
    (void)tx.try_send(1);
    std::string t;
    auto h =
        spawn(ctx.get_executor(), [](Sender<int> s, std::string& out) -> asio::awaitable<void> {
            auto r = co_await s.send(2);
            out += show(r);
        }(tx, t));
    co_await asio::post(ctx, asio::use_awaitable);  // the sender is now waiting
    { auto gone = std::move(rx); }
    while (!h.is_finished()) co_await asio::post(ctx, asio::use_awaitable);
    co_return t;
}

asio::awaitable<std::string> waiting_receiver_sees_last_sender_go(asio::io_context& ctx) {
    auto [tx, rx] = channel<int>(1);
    auto tx_holder = std::make_shared<Sender<int>>(std::move(tx));
    // post() does not run the handler inside the call, so recv() is already waiting when the last
    // sender is destroyed.
    asio::post(ctx, [holder = std::move(tx_holder)]() mutable { holder.reset(); });
    auto got = co_await rx.recv();
    co_return show(got);
}

asio::awaitable<std::string> aborted_recv_takes_nothing(asio::io_context& ctx) {
    auto [tx, rx] = channel<int>(1);
    std::string t;
    auto h =
        spawn(ctx.get_executor(), [](Receiver<int>& r, std::string& out) -> asio::awaitable<void> {
            auto got = co_await r.recv();
            out += "task got " + show(got);
        }(rx, t));
    co_await asio::post(ctx, asio::use_awaitable);
    // The task is aborted while it waits and must finish before 5 is sent. If its recv() had still
    // taken the value, the trace would not read "left 5".
    h.abort();
    while (!h.is_finished()) co_await asio::post(ctx, asio::use_awaitable);
    (void)tx.try_send(5);
    t += "left " + show(rx.try_recv());
    co_return t;
}

// A sender waiting for the receiver's end wakes when room comes (and waits
// on), and ends when the receiver closes; `how` 1 drops the receiver instead.
asio::awaitable<std::string> sender_waits_for_the_end(asio::io_context& ctx, int how) {
    auto [tx, rx] = channel<int>(1);
    (void)tx.try_send(1);
    std::string t;
    auto h = spawn(ctx.get_executor(), [](Sender<int> s, std::string& out) -> asio::awaitable<void> {
        co_await s.closed();
        out += "ended";
    }(tx, t));
    co_await asio::post(ctx, asio::use_awaitable);
    t += show(rx.try_recv()) + " ";  // room: the waiter looks and waits on
    // Gives the waiter a turn after room came, so that "waiting" below shows it looked and did not
    // end early.
    co_await asio::post(ctx, asio::use_awaitable);
    t += h.is_finished() ? "early " : "waiting ";
    if (how == 0) {
        rx.close();
    } else {
        auto gone = std::move(rx);
    }
    while (!h.is_finished()) co_await asio::post(ctx, asio::use_awaitable);
    co_return t;
}
// The table takes functions with the context as sole argument, so these two fix the value of how.
asio::awaitable<std::string> sender_sees_close(asio::io_context& ctx) { co_return co_await sender_waits_for_the_end(ctx, 0); }
asio::awaitable<std::string> sender_sees_drop(asio::io_context& ctx) { co_return co_await sender_waits_for_the_end(ctx, 1); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelBehaviour,
    ::testing::Values(
        Case{"bounded_fifo", bounded_fifo, "ok ok full(3) 1 ok 2 3 empty"},
        Case{"senders_gone_drains_first", senders_gone_drains_first, "open 1 2 end closed"},
        Case{"receiver_gone_fails_sends", receiver_gone_fails_sends, "closed closed(7) closed(8)"},
        Case{"receiver_close_keeps_queue", receiver_close_keeps_queue, "closed(2) 1 end"},
        Case{"send_waits_for_room", send_waits_for_room, "first:1 sent:ok second:2"},
        Case{"waiting_sender_fails_when_receiver_goes", waiting_sender_fails_when_receiver_goes,
             "closed(2)"},
        Case{"waiting_receiver_sees_last_sender_go", waiting_receiver_sees_last_sender_go, "end"},
        Case{"aborted_recv_takes_nothing", aborted_recv_takes_nothing, "left 5"},
        Case{"sender_sees_receiver_close", sender_sees_close, "1 waiting ended"},
        Case{"sender_sees_receiver_drop", sender_sees_drop, "1 waiting ended"}),
    [](const auto& info) { return std::string(info.param.name); });

// A capacity of 0 throws when the channel is made, before there is any sender or receiver.
TEST(Channel, ZeroCapacityIsRejected) {
    EXPECT_THROW(channel<int>(0), std::invalid_argument);
}

}  // namespace
}  // namespace qarv::rt
