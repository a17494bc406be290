/*
 * Decides between the dark and the light theme from what the terminal or the desktop reports. A
 * terminal reply is parsed into three colour components, which are scaled, made linear and weighed
 * into one luminance. choose_auto_theme puts the terminal's answer before the desktop's, and
 * resolve_auto_theme runs both probes through it and keeps the result.
 */
#include "theme_detection/theme_detection.hpp"

#include "theme_detection/unix.hpp"

#include <cmath>
#include <cstdint>

namespace qarv::theme_detection {
namespace {

constexpr std::string_view kPrefix = "\x1b]11;rgb:";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One hex component at `pos`, scaled to 0..1; advances `pos` past it.
std::optional<double> component(std::string_view s, std::size_t& pos) {
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (pos < s.size() && hex_value(s[pos]) >= 0) {
        // Fifteen hex digits take 60 bits and fit in value; further digits are skipped but still
        // consumed, so the separator is found.
        if (digits < 15) {
            value = value * 16 + static_cast<std::uint64_t>(hex_value(s[pos]));
            ++digits;
        }
        ++pos;
    }
    if (digits == 0) return std::nullopt;
    // Scaling by the width makes "f", "ff" and "ffff" all 1.0, while "80" gives 128/255, about
    // 0.502.
    const double max = std::pow(16.0, static_cast<double>(digits)) - 1.0;
    return static_cast<double>(value) / max;
}

// Undoes the sRGB gamma curve, because relative luminance is a weighted sum of linear light.
double linear(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

}  // namespace

Answer classify_osc11_response(std::string_view bytes) {
    if (bytes.size() < kPrefix.size()) return std::nullopt;
    auto at = bytes.find(kPrefix);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t pos = at + kPrefix.size();
    double rgb[3];
    for (int i = 0; i < 3; ++i) {
        auto c = component(bytes, pos);
        if (!c) return std::nullopt;
        rgb[i] = *c;
        if (i < 2) {
            if (pos >= bytes.size() || bytes[pos] != '/') return std::nullopt;
            ++pos;
        }
    }
    // The weights add up to 1, so white gives 1. Mid grey 80/80/80 becomes about 0.216 once linear
    // and so counts as dark.
    const double l = 0.2126 * linear(rgb[0]) + 0.7152 * linear(rgb[1]) + 0.0722 * linear(rgb[2]);
    return l < 0.5;
}

bool is_complete_osc11_response(std::string_view bytes) {
    auto at = bytes.find(kPrefix);
    if (at == std::string_view::npos) return false;
    // Searches only after the prefix, so a BEL from earlier input does not count as the end.
    auto rest = bytes.substr(at + kPrefix.size());
    return rest.find('\x07') != std::string_view::npos || rest.find("\x1b\\") != std::string_view::npos;
}

Answer classify_linux_appearance(bool succeeded, std::string_view output) {
    if (!succeeded) return std::nullopt;
    // White space goes before the quotes, since a final newline would hide the closing quote:
    // "'prefer-dark'" plus newline becomes "prefer-dark".
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!output.empty() && is_space(output.front())) output.remove_prefix(1);
    while (!output.empty() && is_space(output.back())) output.remove_suffix(1);
    while (!output.empty() && output.front() == '\'') output.remove_prefix(1);
    while (!output.empty() && output.back() == '\'') output.remove_suffix(1);
    if (output == "prefer-dark") return true;
    if (output == "prefer-light") return false;
    return std::nullopt;
}

std::string_view choose_auto_theme(Answer terminal, const std::function<Answer()>& system) {
    // Tests whether there is an answer, not its value, so a terminal that says light (false) still
    // keeps system from being called.
    Answer answer = terminal ? terminal : system();
    return (answer && !*answer) ? kLightTheme : kDarkTheme;
}

std::string_view resolve_auto_theme() {
    // A function-local static is initialised once, and threads arriving meanwhile wait for it. The
    // view stays valid because it refers to one of the two theme constants.
    static const std::string_view theme =
        choose_auto_theme(unix::detect_terminal_dark(), [] { return unix::detect_system_preferred_dark(); });
    return theme;
}

}  // namespace qarv::theme_detection
