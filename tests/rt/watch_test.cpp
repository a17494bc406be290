/*
 * Checks a watch, which keeps the latest value and lets each receiver track which version it has
 * seen. Scenarios stream the answers of has_changed, changed, borrow and the open or closed
 * queries into a Trace, and one parameterised test compares the text. changed gives true for an
 * unseen value and false once the sender is gone and nothing unseen is left.
 */
#include "rt/watch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "support/loop.hpp"

namespace qarv::rt {
namespace {

using testing::PrintTo;
using testing::Trace;

using Case = testing::TraceCase;

class WatchBehaviour : public ::testing::TestWithParam<Case> {};

TEST_P(WatchBehaviour, Trace) {
    EXPECT_EQ(testing::run_case(GetParam()), GetParam().expected);
}

asio::awaitable<std::string> versions_are_seen_once(asio::io_context& ctx) {
    auto [tx, rx] = watch<int>(ctx.get_executor(), 0);
    Trace t;
    t << rx.has_changed();
    tx.send(1);
    tx.send(2);  // two sends before a look: one change, the latest value
    t << rx.has_changed();
    t << co_await rx.changed();
    // Only the 2 can be read here: the 1 was overwritten before anyone looked.
    t << rx.borrow();
    t << rx.has_changed();
    co_return t.text;
}

asio::awaitable<std::string> changed_waits_for_a_send(asio::io_context& ctx) {
    auto [tx, rx] = watch<int>(ctx.get_executor(), 0);
    // Capturing tx by reference works because it lives in this coroutine's frame, which stays
    // alive while suspended in changed below.
    asio::post(ctx, [&tx] { tx.send(7); });
    Trace t;
    t << co_await rx.changed();
    t << rx.borrow();
    co_return t.text;
}

asio::awaitable<std::string> unseen_change_comes_before_the_end(asio::io_context& ctx) {
    auto [tx, rx] = watch<int>(ctx.get_executor(), 0);
    tx.send(5);
    { auto gone = std::move(tx); }
    Trace t;
    // The sender is already gone, yet the 5 sent before the drop is still reported; only the
    // second changed gives false.
    t << rx.sender_open();
    t << co_await rx.changed();
    t << rx.borrow();
    t << co_await rx.changed();
    co_return t.text;
}

// The late receiver has nothing unseen, since it joined after the send. The copy still has the 1
// unseen, and marking it seen on the original leaves the copy's state alone. The channel counts as
// closed only after the original, the late one and the copy are all gone.
asio::awaitable<std::string> receivers_keep_their_own_version(asio::io_context& ctx) {
    auto [tx, rx] = watch<int>(ctx.get_executor(), 0);
    tx.send(1);
    auto late = tx.subscribe();  // starts at the current version
    auto copy = rx;              // copies the unseen state
    Trace t;
    t << late.has_changed();
    t << copy.has_changed();
    rx.mark_seen();
    t << copy.has_changed();
    t << tx.is_closed();
    { auto a = std::move(rx), b = std::move(late), c = std::move(copy); }
    t << tx.is_closed();
    co_return t.text;
}

asio::awaitable<std::string> send_and_drop_from_another_thread(asio::io_context& ctx) {
    auto [tx, rx] = watch<int>(ctx.get_executor(), 0);
    // The writer may send before or after the first changed starts waiting, and may drop the
    // sender before the value is read. The trace is the same in each order, because an unseen
    // value is reported ahead of the end.
    std::thread writer([tx = std::move(tx)]() mutable {
        tx.send(42);
        auto gone = std::move(tx);
    });
    Trace t;
    t << co_await rx.changed();
    t << rx.borrow();
    t << co_await rx.changed();
    // A std::thread that is still joinable when destroyed ends the program. The wait is short, as
    // the changed above returned false only after the writer dropped its sender.
    writer.join();
    co_return t.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WatchBehaviour,
    ::testing::Values(Case{"versions_are_seen_once", versions_are_seen_once,
                           "false true true 2 false"},
                      Case{"changed_waits_for_a_send", changed_waits_for_a_send, "true 7"},
                      Case{"unseen_change_comes_before_the_end", unseen_change_comes_before_the_end,
                           "false true 5 false"},
                      Case{"receivers_keep_their_own_version", receivers_keep_their_own_version,
                           "false true true false true"},
                      Case{"send_and_drop_from_another_thread", send_and_drop_from_another_thread,
                           "true 42 false"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qarv::rt
