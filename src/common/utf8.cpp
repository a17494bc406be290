/*
 * Turns bytes into code points with one table-free decoder that checks each sequence while
 * building its value. The template flag separates whole-buffer decoding from streaming, and they
 * differ only when the input ends inside a sequence. Validation and repair step through the text
 * by the decoded length, passing ASCII bytes without a decoder call.
 */
#include "common/utf8.hpp"

#include <cstdint>

namespace qarv::utf8 {

namespace {

// `kStreaming`: a sequence that the end of `s` cuts short, but that may still
// turn out valid, takes no bytes (len 0) instead of becoming one U+FFFD.
template <bool kStreaming>
Decoded decode_at(std::string_view s, std::size_t i) noexcept {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
    const std::uint8_t lead = b(0);
    if (lead < 0x80) return {lead, 1, true};
    // The allowed range of the second byte excludes overlong forms, surrogates
    // and code points above U+10FFFF; later bytes are plain continuations.
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    // C0 and C1 fall through to the invalid case, since they could only encode values below
    // U+0080.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2, cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3, cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {kReplacement, 1, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // Here k counts the good bytes already seen: "\xE2\x82" at the end gives len 2, or 0 when
        // streaming.
        if (i + k >= s.size()) return {kReplacement, kStreaming ? 0 : k, false};
        const std::uint8_t c = b(k);
        // The offending byte is not counted, so the next decode starts on it and an ASCII byte
        // after a broken sequence survives.
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return {kReplacement, k, false};
        // For E2 82 AC, cp goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, need + 1, true};
}

}  // namespace

Decoded decode(std::string_view s, std::size_t i) noexcept { return decode_at<false>(s, i); }

Decoded decode_partial(std::string_view s, std::size_t i) noexcept { return decode_at<true>(s, i); }

bool is_valid(std::string_view s) noexcept {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const Decoded d = decode(s, i);
        if (!d.valid) return false;
        i += d.len;
    }
    return true;
}

void append_valid(std::string& out, std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t run = i;
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
        out.append(bytes.data() + i, run - i);
        i = run;
        if (i == bytes.size()) break;
        const Decoded d = decode(bytes, i);
        if (d.valid)
            out.append(bytes.data() + i, d.len);
        else
            out += kReplacementText;
        // The non-streaming decode takes at least one byte, so this loop always advances.
        i += d.len;
    }
}

std::string to_valid(std::string_view bytes) {
    std::string out;
    // Only a starting size: one bad byte can grow to three.
    out.reserve(bytes.size());
    append_valid(out, bytes);
    return out;
}

std::size_t floor_boundary(std::string_view s, std::size_t i) noexcept {
    if (i >= s.size()) return s.size();
    while (i > 0 && is_continuation(static_cast<unsigned char>(s[i]))) --i;
    return i;
}

}  // namespace qarv::utf8
