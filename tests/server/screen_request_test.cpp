/*
 * Gives limit() a fake environment lookup for each row of a table and compares the duration it
 * returns, so the test need not change the environment of its own process.
 */
#include "server/screen_request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qarv::server::screen_request {
namespace {

// The setting a test shortens the limit with; anything else than whole
// milliseconds leaves the default.
TEST(ScreenRequest, LimitFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        std::chrono::milliseconds limit;
    };
    // Too large a number is clamped, not refused: 184467440737095516160 does not fit in 64 bits
    // and still gives kLongestLimit. Zero is kept as a real limit.
    const Case cases[] = {
        {std::nullopt, kDefaultLimit},
        {"1500", std::chrono::milliseconds(1500)},
        {"0", std::chrono::milliseconds(0)},
        {"", kDefaultLimit},
        {"2s", kDefaultLimit},
        {"-5", kDefaultLimit},
        {" 10", kDefaultLimit},
        {"99999999999", kLongestLimit},
        {"184467440737095516160", kLongestLimit},
    };
    for (const auto& c : cases) {
        const EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
            return name == kTimeoutVar ? c.value : std::nullopt;
        };
        EXPECT_EQ(limit(env), c.limit) << c.value.value_or("(unset)");
    }
}

}  // namespace
}  // namespace qarv::server::screen_request
