/*
 * Checks parse_rfc3339, which turns a timestamp with a zone into a system_clock time point and
 * gives no value for text that breaks the format.
 */
#include <gtest/gtest.h>

#include "utils/datetime.hpp"

namespace qarv::utils::datetime {
namespace {

TEST(DateTime, ParsesRfc3339WithOffset) {
    using namespace std::chrono;
    // The accepted spellings are measured against this one instant in UTC.
    const sys_seconds noon = sys_days{year{2026} / 3 / 1} + 12h;
    struct Case {
        const char* text;
        std::optional<system_clock::time_point> expected;
    };
    // The offset is subtracted from the local time: 13:30 at +01:30 and 02:00 at -10:00 are both
    // noon. The zone, the seconds, a digit after a decimal point and the colon in the offset are
    // all required, and trailing text is refused. Real calendar days are checked, so February 29
    // passes in 2024 and fails in 2025.
    const Case cases[] = {
        {"2026-03-01T12:00:00Z", noon},
        {"2026-03-01t12:00:00z", noon},
        {"2026-03-01T13:30:00+01:30", noon},
        {"2026-03-01T02:00:00-10:00", noon},
        {"2026-03-01T12:00:00.250Z", noon + 250ms},
        {"2026-03-01T12:00:00.000000001Z", noon + 1ns},
        {"2026-03-01T11:59:60Z", noon - 1s},  // a leap second is the second before it
        {"2024-02-29T00:00:00Z", sys_days{year{2024} / 2 / 29}},
        {"2026-03-01T12:00:00", std::nullopt},
        {"2026-03-01 12:00:00Z", std::nullopt},
        {"2026-03-01T12:00Z", std::nullopt},
        {"2026-03-01T12:00:00.Z", std::nullopt},
        {"2026-03-01T12:00:00+0100", std::nullopt},
        {"2026-03-01T12:00:00+24:00", std::nullopt},
        {"2025-02-29T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-03-01T24:00:00Z", std::nullopt},
        {"2026-03-01T12:00:00Z ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace qarv::utils::datetime
