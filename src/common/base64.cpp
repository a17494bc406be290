/*
 * Converts between bytes and Base64 text, three bytes to four characters at a time. Both encoding
 * paths size their output with encoded_size before encode_to writes through a raw pointer, which
 * checks no bounds. decode goes the other way through a table built from the standard alphabet, so
 * it refuses "-" and "_".
 */
#include "common/base64.hpp"

#include <array>

namespace qarv::base64 {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Writes the encoding of `size` bytes at `out`: whole groups of four, the last
// one padded with "=" when `pad`, else cut after its last character. Returns
// the end of what was written.
char* encode_to(const unsigned char* in, std::size_t size, const char* alphabet, bool pad, char* out) {
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        *out++ = alphabet[(group >> 18) & 63];
        *out++ = alphabet[(group >> 12) & 63];
        *out++ = alphabet[(group >> 6) & 63];
        *out++ = alphabet[group & 63];
    }
    if (const std::size_t left = size - i; left > 0) {
        // Missing bytes count as zero bits. For "hi" the group is 0x686900, which gives the values
        // 26, 6 and 36, so "aGk" and one "="; a single byte gives two characters and two "=".
        const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (left == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
        *out++ = alphabet[(group >> 18) & 63];
        *out++ = alphabet[(group >> 12) & 63];
        if (left == 2) *out++ = alphabet[(group >> 6) & 63];
        if (pad) {
            if (left == 1) *out++ = '=';
            *out++ = '=';
        }
    }
    return out;
}

// The value of each standard character; -1 for every other byte.
constexpr std::array<std::int8_t, 256> kValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    // Stopping at 64 keeps the literal's closing NUL from getting a value.
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kStandard[i])] = static_cast<std::int8_t>(i);
    return values;
}();

}  // namespace

void append(std::string& out, std::string_view bytes) {
    const std::size_t at = out.size();
    // This may move the buffer, so `bytes` must not view `out`, and out.data() is read only
    // afterwards.
    out.resize(at + encoded_size(bytes.size()));
    encode_to(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), kStandard, true, out.data() + at);
}

std::string encode(std::string_view bytes) {
    std::string out;
    append(out, bytes);
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    // A non-empty text has at least four characters here, so looking two back stays in range. In
    // "a===" only the last two count as padding, and the "=" before them is refused in the loop.
    if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
    std::string out(text.size() / 4 * 3, '\0');
    std::size_t at = 0;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t pos = i + k;
            std::int8_t value = kValues[static_cast<unsigned char>(text[pos])];
            if (pos >= text.size() - pad) value = 0;  // a padding character stands for zero bits
            if (value < 0) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        out[at++] = static_cast<char>(group >> 16);
        out[at++] = static_cast<char>(group >> 8);
        out[at++] = static_cast<char>(group);
    }
    // Each padding character left one zero byte at the end: "aGk=" decodes to 0x68, 0x69, 0x00 and
    // is cut to two bytes.
    out.resize(out.size() - pad);
    return out;
}

std::string encode_url(std::span<const std::uint8_t> bytes) {
    std::string out(encoded_size(bytes.size()), '\0');
    const char* end = encode_to(bytes.data(), bytes.size(), kUrl, false, out.data());
    // The buffer was sized for the padded form; one input byte uses 2 of its 4 characters.
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

}  // namespace qarv::base64
