#include "rt/inflight.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace qarv::rt {
namespace {

TEST(InFlight, GuardCountsUntilReleasedOnEveryPath) {
    InFlight inflight;
    {
        auto a = inflight.enter();
        auto b = inflight.enter();
        EXPECT_EQ(inflight.count(), 2u);
        b.release();
        b.release();  // a second release must not count twice
        EXPECT_EQ(inflight.count(), 1u);
        auto moved = std::move(a);
        EXPECT_EQ(inflight.count(), 1u);
    }
    EXPECT_EQ(inflight.count(), 0u);

    // A task that fails still releases its count.
    try {
        auto g = inflight.enter();
        throw std::runtime_error("task failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(inflight.count(), 0u);

    // Move-assigning over a live guard releases the old one.
    auto x = inflight.enter();
    auto y = inflight.enter();
    x = std::move(y);
    EXPECT_EQ(inflight.count(), 1u);
}

}  // namespace
}  // namespace qarv::rt
