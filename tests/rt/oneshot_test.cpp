/*
 * Checks a channel that carries one value, through scenarios written as coroutines. Each scenario
 * streams the result of every step it checks into a Trace and returns the text, which the single
 * parameterised test compares with the expected line. The order of words in that line is therefore
 * the order of the steps.
 */
#include "rt/oneshot.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/loop.hpp"
#include "rt/spawn.hpp"

namespace qarv::rt {
namespace {

using testing::PrintTo;
using testing::Trace;

using Case = testing::TraceCase;

class OneShotBehaviour : public ::testing::TestWithParam<Case> {};

TEST_P(OneShotBehaviour, Trace) {
    EXPECT_EQ(testing::run_case(GetParam()), GetParam().expected);
}

asio::awaitable<std::string> value_then_spent(asio::io_context&) {
    auto [tx, rx] = oneshot<int>();
    Trace t;
    t << rx.try_recv();
    t << tx.send(4);
    t << tx.send(5);  // a spent sender hands the value back
    t << co_await rx.recv();
    t << rx.try_recv();
    co_return t.text;
}

asio::awaitable<std::string> sender_dropped_is_not_a_value(asio::io_context& ctx) {
    auto [tx, rx] = oneshot<int>();
    // The post cannot run inside this call, so the sender is still alive when the code below
    // reaches recv. The lambda is mutable because it moves its own capture out.
    asio::post(ctx, [tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
    Trace t;
    t << co_await rx.recv();  // woken by the drop, not by a value
    t << rx.try_recv();
    co_return t.text;
}

asio::awaitable<std::string> receiver_gone_gives_value_back(asio::io_context&) {
    auto [tx, rx] = oneshot<int>();
    Trace t;
    t << tx.is_closed();
    { auto gone = std::move(rx); }
    t << tx.is_closed();
    t << tx.send(9);
    co_return t.text;
}

asio::awaitable<std::string> waiting_receiver_gets_later_value(asio::io_context& ctx) {
    auto [tx, rx] = oneshot<int>();
    // The sender is a parameter, not a capture: parameters live in the coroutine frame, while the
    // temporary closure is gone before the body resumes.
    spawn(ctx.get_executor(), [](OneShotSender<int> s) -> asio::awaitable<void> {
        // This extra trip through the loop puts the send behind the recv below, even if the
        // spawned body starts at once.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        (void)s.send(3);
    }(std::move(tx)));
    Trace t;
    t << co_await rx.recv();
    co_return t.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneShotBehaviour,
    ::testing::Values(
        Case{"value_then_spent", value_then_spent, "empty ok back(5) 4 closed"},
        Case{"sender_dropped_is_not_a_value", sender_dropped_is_not_a_value, "end closed"},
        Case{"receiver_gone_gives_value_back", receiver_gone_gives_value_back,
             "false true back(9)"},
        Case{"waiting_receiver_gets_later_value", waiting_receiver_gets_later_value, "3"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qarv::rt
