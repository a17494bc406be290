#include "utils/datetime.hpp"

#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "tui/unicode.hpp"

namespace qarv::utils::datetime {

std::string format_local(std::uint64_t ms) {
    std::uint64_t secs = ms / 1000;
    if (secs <= static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max())) {
        tzset();
        auto t = static_cast<std::time_t>(secs);
        std::tm tm{};
        if (localtime_r(&t, &tm)) {
            char buf[64];
            std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %Z", &tm);
            if (n > 0) return tui::sanitize_utf8(std::string_view(buf, n));
        }
    }
    return format_utc(ms);
}

std::string format_utc(std::uint64_t ms) {
    // Days since 1970-01-01 to a civil date (the era-based algorithm: 400-year
    // eras of 146,097 days, counted from 0000-03-01).
    auto days = static_cast<std::int64_t>(ms / 86'400'000);
    std::uint64_t secs_of_day = (ms / 1000) % 86'400;
    std::int64_t z = days + 719'468;
    std::int64_t era = z / 146'097;
    std::int64_t doe = z - era * 146'097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", year, month, day, secs_of_day / 3600,
                       secs_of_day / 60 % 60, secs_of_day % 60);
}

}  // namespace qarv::utils::datetime
