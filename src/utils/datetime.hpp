// Time stamps for display.
#pragma once

#include <cstdint>
#include <string>

namespace qarv::utils::datetime {

// "YYYY-MM-DD HH:MM:SS ZONE" in the local time zone (tzset, localtime_r,
// strftime); when local time cannot be determined, `format_utc`.
std::string format_local(std::uint64_t ms);

// "YYYY-MM-DD HH:MM:SS UTC" from the proleptic Gregorian calendar.
std::string format_utc(std::uint64_t ms);

}  // namespace qarv::utils::datetime
