/*
 * Converts between millisecond Unix timestamps, readable dates and RFC 3339 text. Local formatting
 * falls back to UTC formatting, which uses integer arithmetic alone, whenever the C library cannot
 * supply a result. Parsing is strict and returns nothing unless the whole input fits.
 */
#include "utils/datetime.hpp"

#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "tui/unicode.hpp"

namespace qarv::utils::datetime {

std::string format_local(std::uint64_t ms) {
    std::uint64_t secs = ms / 1000;
    // Values too large for time_t would change in the cast below, so they go to the UTC form.
    if (secs <= static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max())) {
        // localtime_r need not read the TZ setting itself, so it is loaded first.
        tzset();
        auto t = static_cast<std::time_t>(secs);
        std::tm tm{};
        if (localtime_r(&t, &tm)) {
            char buf[64];
            std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %Z", &tm);
            // The zone name comes from the system and might not be valid UTF-8.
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
    // Counting years from March puts the leap day last. For ms 0, z is 719,468, era 4, doe
    // 135,080, yoe 369 and doy 306; mp is then 10, which gives day 1, month 1 and, with the
    // January correction, year 1970.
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

namespace {

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    // The length is checked first, so callers may pass a position at or past the end.
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view t) {
    using namespace std::chrono;
    int y, mo, d, h, mi, s;
    // The size test comes before the fixed positions are indexed, so short input is refused
    // without reading past its end.
    if (!digits(t, 0, 4, y) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, mo) || t[7] != '-' ||
        !digits(t, 8, 2, d) || (t[10] != 'T' && t[10] != 't') || !digits(t, 11, 2, h) || t[13] != ':' ||
        !digits(t, 14, 2, mi) || t[16] != ':' || !digits(t, 17, 2, s))
        return std::nullopt;
    const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    // Second 60 is accepted as a leap second and counted as 59 below.
    if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    std::size_t i = 19;
    nanoseconds fraction{0};
    if (i < t.size() && t[i] == '.') {
        ++i;
        const std::size_t start = i;
        long long scale = 100000000;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            // The first digit is worth 100,000,000 ns, so ".5" gives half a second. After nine
            // digits the scale is 0 and further digits add nothing.
            fraction += nanoseconds((t[i] - '0') * scale);
            scale /= 10;
            ++i;
        }
        if (i == start) return std::nullopt;
    }
    // A time without a zone is refused, since it would not name a single instant.
    if (i >= t.size()) return std::nullopt;
    minutes offset{0};
    if (t[i] == 'Z' || t[i] == 'z') {
        ++i;
    } else if (t[i] == '+' || t[i] == '-') {
        int oh, om;
        if (!digits(t, i + 1, 2, oh) || i + 3 >= t.size() || t[i + 3] != ':' || !digits(t, i + 4, 2, om) || oh > 23 ||
            om > 59)
            return std::nullopt;
        offset = minutes(oh * 60 + om);
        if (t[i] == '-') offset = -offset;
        i += 6;
    } else {
        return std::nullopt;
    }
    // Trailing characters make the input invalid.
    if (i != t.size()) return std::nullopt;
    const auto local = sys_days(date) + hours(h) + minutes(mi) + seconds(std::min(s, 59));
    // The offset is subtracted to reach UTC: 12:00 at +02:00 becomes 10:00.
    return time_point_cast<system_clock::duration>(local - offset + fraction);
}

}  // namespace qarv::utils::datetime
