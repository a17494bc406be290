// Time stamps for display.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qarv::utils::datetime {

// "YYYY-MM-DD HH:MM:SS ZONE" in the local time zone (tzset, localtime_r,
// strftime); when local time cannot be determined, `format_utc`.
std::string format_local(std::uint64_t ms);

// "YYYY-MM-DD HH:MM:SS UTC" from the proleptic Gregorian calendar.
std::string format_utc(std::uint64_t ms);

// An RFC 3339 date-time with its offset ("2026-01-02T03:04:05.678+01:00", "...Z";
// "T" and "Z" in either case) as an instant; nothing for any other text,
// including a time without an offset or a day the month does not have. A leap
// second (":60") counts as the second before it.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

}  // namespace qarv::utils::datetime
