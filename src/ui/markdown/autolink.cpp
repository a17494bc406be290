/*
 * Finds addresses in running text by cutting it at white space, trimming punctuation off both ends
 * of each word and asking whether the core that is left can be opened. A core is tried as an
 * explicit http or https address, then as mail, then as a bare host, and the last two rest on the
 * same host check. Nothing is rewritten on the way: the segments put end to end give the input
 * again, and only the targets gain a scheme.
 */
#include "ui/markdown/autolink.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <utf8proc.h>

#include "common/utf8.hpp"
#include "ui/markdown/text.hpp"

namespace qarv::ui::markdown::autolink {
namespace {

bool is_leading(char c) {
    switch (c) {
        case '(': case '[': case '{': case '"': case '\'': case '<':
            return true;
        default:
            return false;
    }
}
bool is_trailing(char c) {
    switch (c) {
        case '.': case ',': case ';': case ':': case '!': case '?': case ')': case ']': case '}': case '"': case '\'':
        case '>':
            return true;
        default:
            return false;
    }
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool alnum(char32_t c) {
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    switch (cat) {
        case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

// Accepts an empty string; href_of never passes one, since it looks for the '@' from the second
// byte on.
bool is_local_part(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto d = utf8::decode(s, i);
        // The range test must come before the cast: U+2025 cut down to one byte is 0x25 and would
        // pass as '%'.
        if (!(alnum(d.cp) || (d.cp < 0x80 && std::string_view("._%+-").find(static_cast<char>(d.cp)) !=
                                                 std::string_view::npos))) {
            return false;
        }
        i += d.len;
    }
    return true;
}

}  // namespace

// Splits at the last dot. The ending must be two ASCII letters or one of the known words in any
// case, which keeps most file names out: "main.cpp" fails, though "main.rs" passes. A port fails
// too, as "com:8080" is not all letters.
bool is_host(std::string_view host) {
    auto dot = host.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    auto name = host.substr(0, dot);
    auto tld = host.substr(dot + 1);
    for (char c : name) {
        if (!(ascii_alpha(c) || ascii_digit(c) || c == '-' || c == '.')) return false;
    }
    if (tld.empty() || !std::all_of(tld.begin(), tld.end(), ascii_alpha)) return false;
    if (tld.size() == 2) return true;
    std::string lower(tld);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static constexpr std::array<std::string_view, 16> kKnown = {"biz", "com", "edu", "gov", "net", "org",
                                                               "pro", "web", "xxx", "aero", "asia", "coop",
                                                               "info", "name", "shop", "museum"};
    return std::find(kKnown.begin(), kKnown.end(), lower) != kKnown.end();
}

std::optional<std::string> href_of(std::string_view core) {
    if ((core.starts_with("http://") || core.starts_with("https://")) && core.size() > 8) return std::string(core);
    auto at = core.find('@', 1);
    if (at != std::string_view::npos && at > 0) {
        auto local = core.substr(0, at);
        auto domain = core.substr(at + 1);
        if (is_local_part(local) && domain.find('/') == std::string_view::npos &&
            domain.find('@') == std::string_view::npos && is_host(domain)) {
            return "mailto:" + std::string(core);
        }
        // A core with an '@' past its first byte is mail or nothing; it is not tried as a host.
        return std::nullopt;
    }
    // Only the part before a path, query or fragment is checked as a host, but the target keeps
    // the whole core. Without such a part, the npos is clamped to the full length.
    auto host = core.substr(0, std::min(core.find_first_of("#/?"), core.size()));
    if (is_host(host)) return "http://" + std::string(core);
    return std::nullopt;
}

std::vector<Segment> split(std::string_view text) {
    std::vector<Segment> out;
    std::size_t plain_from = 0;
    std::size_t i = 0;
    // White space among ASCII bytes is told apart without decoding.
    auto space_at = [&](std::size_t at, std::size_t& len) {
        const auto b = static_cast<unsigned char>(text[at]);
        if (b < 0x80) {
            len = 1;
            return (b >= 0x09 && b <= 0x0D) || b == 0x20;
        }
        auto d = utf8::decode(text, at);
        len = d.len;
        return text::is_white_space(d.cp);
    };
    while (i < text.size()) {
        std::size_t len = 0;
        if (space_at(i, len)) {
            i += len;
            continue;
        }
        std::size_t start = i;
        // space_at sets len for other characters as well, so the word grows by whole characters
        // and never ends inside one.
        std::size_t end = i;
        while (end < text.size() && !space_at(end, len)) end += len;
        i = end;
        // Every address holds a dot or a "scheme:".
        const auto word = text.substr(start, end - start);
        if (word.find_first_of(".:") == std::string_view::npos) continue;
        std::size_t core_start = start;
        std::size_t core_end = end;
        while (core_start < core_end && is_leading(text[core_start])) ++core_start;
        while (core_end > core_start && is_trailing(text[core_end - 1])) --core_end;
        // A word made up of punctuation alone, such as "...", is trimmed to nothing.
        if (core_start == core_end) continue;
        auto core = text.substr(core_start, core_end - core_start);
        auto href = href_of(core);
        if (!href) continue;
        if (core_start > plain_from) out.emplace_back(std::string(text.substr(plain_from, core_start - plain_from)), std::nullopt);
        out.emplace_back(std::string(core), std::move(href));
        // Trimmed punctuation stays plain: in "(example.com), x" the "(" goes out before the
        // address, and "), x" waits for the next plain segment.
        plain_from = core_end;
    }
    // Empty input still gives one empty plain segment, so callers always get at least one.
    if (plain_from < text.size() || out.empty()) out.emplace_back(std::string(text.substr(plain_from)), std::nullopt);
    return out;
}

}  // namespace qarv::ui::markdown::autolink
