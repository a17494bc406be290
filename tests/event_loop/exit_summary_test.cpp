/*
 * Checks that the token usage reported at exit counts only what was added after the recorded
 * baseline.
 */
#include "event_loop/exit_summary.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "event_loop/app.hpp"

namespace qarv::event_loop::exit_summary {
namespace {

TEST(ExitSummary, UsageCountsFromTheBaseline) {
    struct Case {
        const char* name;
        std::optional<app::UsageBaseline> baseline;
        std::uint64_t prompt, completion;
        std::uint64_t input, output;
    };
    // With no baseline, 40 and 50 tokens still report 0 and 0. A resumed session subtracts what it
    // began with: 112 - 100 = 12 and 234 - 200 = 34. A counter below its baseline, 90 against 100,
    // gives 0 instead of wrapping around as an unsigned value, and the other counter is still
    // subtracted normally.
    const Case cases[] = {
        {"no baseline", std::nullopt, 40, 50, 0, 0},
        {"ready at zero", app::UsageBaseline{0, 0, 0}, 12, 34, 12, 34},
        {"resumed with earlier usage", app::UsageBaseline{100, 200, 300}, 112, 234, 12, 34},
        {"counters below the baseline", app::UsageBaseline{100, 200, 300}, 90, 234, 0, 34},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::App a;
        a.usage_baseline = c.baseline;
        a.stats.session_prompt_tokens = c.prompt;
        a.stats.session_completion_tokens = c.completion;
        const TokenUsage usage = usage_since_baseline(a);
        EXPECT_EQ(usage.input, c.input);
        EXPECT_EQ(usage.output, c.output);
    }
}

}  // namespace
}  // namespace qarv::event_loop::exit_summary
