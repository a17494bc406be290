// Path mentions in pasted and typed text. Finding them is not built yet:
// image_mentions_in reports none, and quote_if_needed takes every non-ASCII
// character for a mention path character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qarv::paste_path {

// The "@" mentions of image files in text order.
inline std::vector<std::string> image_mentions_in(std::string_view /*text*/) { return {}; }

// The path as written after "@": unchanged when every character may stand in a
// mention path, else in single quotes (double quotes when it holds a single
// quote), nothing escaped.
inline std::string quote_if_needed(std::string_view path) {
    constexpr std::string_view kMarks = "._/\\-()[]{}~";
    bool plain = true;
    for (unsigned char ch : path) {
        const bool ok = ch >= 0x80 || (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') ||
                        (ch >= 'A' && ch <= 'Z') || kMarks.find(static_cast<char>(ch)) != std::string_view::npos;
        plain = plain && ok;
    }
    if (plain) return std::string(path);
    const char quote = path.find('\'') == std::string_view::npos ? '\'' : '"';
    return quote + std::string(path) + quote;
}

}  // namespace qarv::paste_path
