#include "observability/text.hpp"

#include <cstdint>

namespace qarv::observability::text {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not
// valid; `len_of_bad` then holds how many bytes form the maximal invalid subpart.
std::size_t valid_sequence(std::string_view s, std::size_t& len_of_bad, char32_t* out = nullptr) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = b(0);
    len_of_bad = 1;
    if (lead < 0x80) {
        if (out) *out = lead;
        return 1;
    }
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= s.size()) return 0;
        const std::uint8_t c = b(i);
        const std::uint8_t min = i == 1 ? lo : 0x80;
        const std::uint8_t max = i == 1 ? hi : 0xBF;
        if (c < min || c > max) return 0;
        cp = (cp << 6) | (c & 0x3F);
        len_of_bad = i + 1;
    }
    if (out) *out = cp;
    return need + 1;
}

// Decodes the last character of valid UTF-8 text.
char32_t last_char(std::string_view s, std::size_t& len) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t bad = 0;
    char32_t cp = 0xFFFD;
    len = valid_sequence(s.substr(start), bad, &cp);
    if (len == 0 || start + len != s.size()) {
        len = 1;
        return 0xFFFD;
    }
    return cp;
}

}  // namespace

std::string to_lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t n = valid_sequence(bytes.substr(i), bad);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += bad;
        }
    }
    return out;
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_end(std::string_view s) {
    while (!s.empty()) {
        std::size_t len = 0;
        if (!is_white_space(last_char(s, len))) break;
        s.remove_suffix(len);
    }
    return s;
}

std::string_view trim(std::string_view s) {
    s = trim_end(s);
    while (!s.empty()) {
        std::size_t bad = 0;
        char32_t cp = 0;
        const std::size_t n = valid_sequence(s, bad, &cp);
        if (n == 0 || !is_white_space(cp)) break;
        s.remove_prefix(n);
    }
    return s;
}

}  // namespace qarv::observability::text
