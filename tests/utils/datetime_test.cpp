/*
 * Compares UTC and local renderings of millisecond timestamps with literal strings. The local
 * cases depend on process-wide state, the TZ variable, so a scope guard sets it before the call
 * and restores it afterwards.
 */
#include "utils/datetime.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace qarv::utils::datetime {
namespace {

TEST(DateTime, FormatUtc) {
    const std::pair<std::uint64_t, std::string> cases[] = {
        {0, "1970-01-01 00:00:00 UTC"},
        {999, "1970-01-01 00:00:00 UTC"},
        {951'782'400'000, "2000-02-29 00:00:00 UTC"},
        {951'868'799'999, "2000-02-29 23:59:59 UTC"},
        {1'700'000'000'123, "2023-11-14 22:13:20 UTC"},
        {253'402'300'799'000, "9999-12-31 23:59:59 UTC"},
        {253'402'300'800'000, "10000-01-01 00:00:00 UTC"},
    };
    for (const auto& [ms, expected] : cases) EXPECT_EQ(format_utc(ms), expected) << ms;
}

// Runs with TZ set to a fixed zone and puts the previous value back.
class FixedZone {
public:
    explicit FixedZone(const char* tz) {
        // Copied into a string first, because setenv may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
    }
    ~FixedZone() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

TEST(DateTime, FormatLocal) {
    {
        FixedZone zone("UTC0");
        EXPECT_EQ(format_local(1'700'000'000'123), "2023-11-14 22:13:20 UTC");
    }
    {
        // POSIX offsets count westwards, so -2 lies two hours ahead of UTC: 22:13:20 becomes
        // 00:13:20 the next day.
        FixedZone zone("XYZ-2");
        EXPECT_EQ(format_local(1'700'000'000'123), "2023-11-15 00:13:20 XYZ");
    }
}

}  // namespace
}  // namespace qarv::utils::datetime
