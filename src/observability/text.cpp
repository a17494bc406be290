#include "observability/text.hpp"

#include <cstdint>

namespace qarv::observability::text {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not
// valid; `len_of_bad` then holds how many bytes form the maximal invalid subpart.
std::size_t valid_sequence(std::string_view s, std::size_t& len_of_bad) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = b(0);
    len_of_bad = 1;
    if (lead < 0x80) return 1;
    // Allowed range of the second byte: excludes overlong forms, surrogates and
    // code points above U+10FFFF.
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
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
        len_of_bad = i + 1;
    }
    return need + 1;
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

}  // namespace qarv::observability::text
