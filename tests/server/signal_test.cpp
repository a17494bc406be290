/*
 * Sends real signals to the test's own process and checks that they complete the wait() of the
 * ShutdownSignal that install() returns. Waiter and sender are coroutines on one io_context,
 * driven by run_to_end with a limit of 10 s. The signal handling belongs to the whole process, so
 * install() has to come before the first kill() in a test.
 */
#include "server/signal.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "support/scratch.hpp"

namespace qarv::server::signal {
namespace {

using namespace std::chrono_literals;

// Lets the event loop turn until `count` has reached `at_least`.
asio::awaitable<void> until(const int& count, int at_least) {
    // Waiting on a timer suspends this coroutine, which lets the waiter on the same loop run and
    // raise `count`. A plain loop would hold the thread and spin forever. `count` is a reference
    // and must outlive the coroutine.
    asio::steady_timer tick(co_await asio::this_coro::executor);
    while (count < at_least) {
        tick.expires_after(10ms);
        co_await tick.async_wait(asio::use_awaitable);
    }
}

// True when one wait completes (within 10 s, as a guard against hanging).
bool wait_completes(asio::io_context& io, ShutdownSignal& shutdown) {
    bool done = false;
    qarv::test::run_to_end(io, [&]() -> asio::awaitable<void> {
        co_await shutdown.wait();
        done = true;
    }(), 10s);
    return done;
}

TEST(ShutdownSignal, EachSignalCompletesAPendingWaitAndTheNextOne) {
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        asio::io_context io;
        ShutdownSignal shutdown = install(io.get_executor());
        int completed = 0;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                co_await shutdown.wait();
                ++completed;
                co_await shutdown.wait();
                ++completed;
            },
            asio::detached);
        qarv::test::run_to_end(io, [&]() -> asio::awaitable<void> {
            ::kill(::getpid(), number);  // the waiter is already suspended
            // The second signal goes out after the first wait has been counted: two pending
            // deliveries of the same standard signal can merge into one, which would leave the
            // second wait with nothing to complete it.
            co_await until(completed, 1);
            ::kill(::getpid(), number);
            co_await until(completed, 2);
        }(), 10s);
        EXPECT_EQ(completed, 2);
    }
}

TEST(ShutdownSignal, ADeliveryBeforeTheWaitIsKept) {
    asio::io_context io;
    ShutdownSignal shutdown = install(io.get_executor());
    ::kill(::getpid(), SIGINT);
    // Nobody was waiting when the signal arrived, so this wait can complete only from the delivery
    // kept since install().
    EXPECT_TRUE(wait_completes(io, shutdown));
}

TEST(ShutdownSignal, SignalsStayCaughtAfterTheSetIsGone) {
    asio::io_context io;
    { ShutdownSignal dropped = install(io.get_executor()); }
    // Would end the test process by the default action if it were not caught.
    ::kill(::getpid(), SIGINT);
    ::kill(::getpid(), SIGTERM);
    ShutdownSignal shutdown = install(io.get_executor());
    ::kill(::getpid(), SIGHUP);
    EXPECT_TRUE(wait_completes(io, shutdown));
}

}  // namespace
}  // namespace qarv::server::signal
