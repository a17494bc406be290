/*
 * Checks that the pool runs work on another thread, that the awaiting coroutine resumes on the
 * loop's thread, and that results and exceptions come back through co_await.
 */
#include "rt/blocking.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "support/loop.hpp"

namespace qarv::rt {
namespace {

using testing::run_on;

TEST(BlockingPool, RunsOffTheLoopAndResumesOnIt) {
    asio::io_context ctx;
    BlockingPool pool(2);
    const auto loop_thread = std::this_thread::get_id();
    // The closure is called at once but lives until this whole statement ends, so its captures
    // stay valid while run_on drives the coroutine.
    auto outcome = run_on(ctx, [&]() -> asio::awaitable<std::string> {
        std::string t;
        const auto worker = co_await pool.run([] { return std::this_thread::get_id(); });
        t += worker != loop_thread ? "off-loop" : "on-loop";
        t += std::this_thread::get_id() == loop_thread ? " resumed-on-loop" : " resumed-elsewhere";
        co_await pool.run([] {});
        try {
            // Thrown on the worker, caught here.
            co_await pool.run([]() -> int { throw std::runtime_error("disk"); });
        } catch (const std::runtime_error& e) {
            t += std::string(" threw ") + e.what();
        }
        t += " " + co_await pool.run([] { return std::string("text"); });
        co_return t;
    }());
    EXPECT_EQ(outcome, "off-loop resumed-on-loop threw disk text");
}

}  // namespace
}  // namespace qarv::rt
