/*
 * Trims, joins and classifies UTF-8 text by Unicode rules, and groups digits. Trimming and word
 * joining rest on functions that measure the white-space character at one end of a view, with 0
 * meaning none, so their callers loop until they get 0. Malformed bytes do not count as white
 * space. The trim functions return views into the caller's text and copy nothing.
 */
#include "common/text.hpp"

#include <utf8proc.h>

#include <array>
#include <cstdint>

#include "common/utf8.hpp"

namespace qarv::text {
namespace {

bool is_space_cp(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Decodes one UTF-8 character at the start of `s`; returns its length, or 0 when invalid.
std::size_t decode(std::string_view s, std::uint32_t& cp) {
    if (s.empty()) return 0;
    const utf8::Decoded d = utf8::decode(s);
    cp = d.cp;
    return d.valid ? d.len : 0;
}

}  // namespace

std::size_t leading_space_len(std::string_view s) {
    std::uint32_t cp = 0;
    std::size_t n = decode(s, cp);
    return n && is_space_cp(cp) ? n : 0;
}

std::size_t trailing_space_len(std::string_view s) {
    // A character is at most four bytes; find where the last one starts.
    for (std::size_t n = 1; n <= 4 && n <= s.size(); ++n) {
        // Continuation bytes are stepped over until a lead byte turns up: U+3000 is E3 80 80, so
        // the third step finds E3 and decodes three bytes.
        auto c = static_cast<std::uint8_t>(s[s.size() - n]);
        if ((c & 0xC0) == 0x80) continue;
        std::uint32_t cp = 0;
        std::size_t len = decode(s.substr(s.size() - n), cp);
        // The character must reach exactly to the end. For a space followed by a stray 0x80, n is
        // 2 but the decoded length is 1, so nothing is trimmed.
        return len == n && is_space_cp(cp) ? n : 0;
    }
    return 0;
}

std::string_view trim_start(std::string_view s) {
    while (std::size_t n = leading_space_len(s)) s.remove_prefix(n);
    return s;
}

std::string_view trim_end(std::string_view s) {
    while (std::size_t n = trailing_space_len(s)) s.remove_suffix(n);
    return s;
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string single_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        text = trim_start(text);
        std::size_t end = 0;
        while (end < text.size() && leading_space_len(text.substr(end)) == 0) end += utf8::decode(text, end).len;
        // Only trailing white space was left, so no joining space follows the last word.
        if (end == 0) break;
        if (!out.empty()) out += ' ';
        out.append(text.substr(0, end));
        text.remove_prefix(end);
    }
    std::erase_if(out, [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
    return out;
}

std::string thousands(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes wherever the digits still to come are a multiple of three: for 1234567 that
        // is at i = 1 (six left) and i = 4 (three left).
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

bool is_valid_utf8(std::string_view s) { return utf8::is_valid(s); }

bool is_word_char(char32_t c) noexcept {
    if (c < 0x80) return c == U'_' || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
    // Values past the last code point are turned away before the cast to a signed type.
    if (c > 0x10FFFF) return false;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO: return true;
        // Nonspacing marks (Mn) end up here, so a combining accent is not a word character by
        // itself.
        default: return false;
    }
}

}  // namespace qarv::text
