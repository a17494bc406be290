/*
 * Reduces text to printable characters, tabs and newlines by removing escape sequences and control
 * bytes. clean_output, clean_message and for_terminal differ in how they prepare the text, but
 * each passes it through strip_ansi and then strip_control. That order matters: with the ESC bytes
 * gone first, strip_ansi could no longer recognise a sequence, and its parameters would stay as
 * text.
 */
#include "common/clean.hpp"

#include "common/utf8.hpp"

namespace qarv::clean {
namespace {

constexpr char kEsc = '\x1b';

bool in(char c, unsigned lo, unsigned hi) {
    auto b = static_cast<unsigned char>(c);
    return b >= lo && b <= hi;
}

// The introducers of control strings, which run to BEL or ESC "\".
bool opens_string(char c) { return c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_'; }

}  // namespace

std::string strip_ansi(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (text[i] != kEsc || i + 1 == n) {
            out += text[i++];
            continue;
        }
        char next = text[i + 1];
        if (next == '[') {
            std::size_t j = i + 2;
            while (j < n && in(text[j], 0x30, 0x3F)) ++j;
            while (j < n && in(text[j], 0x20, 0x2F)) ++j;
            if (j < n && in(text[j], 0x40, 0x7E)) {
                i = j + 1;
            } else {
                // An unfinished or malformed sequence loses nothing here: ESC is kept and the scan
                // goes on at "[", so the rest comes out as plain text.
                out += kEsc;
                ++i;
            }
        } else if (opens_string(next)) {
            std::size_t j = i + 2;
            std::size_t end = 0;  // one past the terminator; 0 when there is none
            while (j < n) {
                if (text[j] == '\a') {
                    end = j + 1;
                    break;
                }
                if (text[j] == kEsc) {
                    // Any other ESC ends the search with `end` still 0, so an unterminated string
                    // does not swallow the sequence that follows it.
                    if (j + 1 < n && text[j + 1] == '\\') end = j + 2;
                    break;
                }
                ++j;
            }
            // Without a terminator only the two introducer bytes go: ESC "]0;title" leaves
            // "0;title".
            i = end ? end : i + 2;
        } else if (in(next, 0x40, 0x5A) || in(next, 0x5C, 0x5F)) {
            i += 2;
        } else {
            out += kEsc;
            ++i;
        }
    }
    return out;
}

std::string strip_control(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        // Tab (0x09) and newline (0x0A) stay, and so do bytes from 0x80 up, which keeps multi-byte
        // UTF-8 whole.
        if (b < 0x09 || (b >= 0x0B && b <= 0x1F) || b == 0x7F) continue;
        out += c;
    }
    return out;
}

std::string clean_output(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    bool first = true;
    for (;;) {
        // A "\r\n" ends a line like "\n" does; the "\r" is then trailing and removed.
        std::size_t nl = raw.find('\n');
        std::string_view line = raw.substr(0, nl);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A carriage return inside a line restarts it, so only the text after the last one is
        // kept: "10%\r50%\r" becomes "50%".
        if (auto cr = line.rfind('\r'); cr != std::string_view::npos) line.remove_prefix(cr + 1);
        if (!first) out += '\n';
        out += strip_control(strip_ansi(line));
        first = false;
        if (nl == std::string_view::npos) break;
        raw.remove_prefix(nl + 1);
    }
    return out;
}

std::string clean_message(std::string_view raw) {
    const std::string text = strip_ansi(raw);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
        } else if (i + 1 == text.size() || text[i + 1] != '\n') {
            // A lone "\r" becomes a space, so "a\rb" gives "a b" where strip_control would join
            // the words; the "\r" of "\r\n" is just dropped.
            out += ' ';
        }
    }
    return strip_control(out);
}

std::string for_terminal(std::string_view text) {
    // A C1 control U+0080+k is the 7-bit escape ESC (U+0040+k): terminals that
    // take the one take the other, so both go the same way.
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            escaped += text[i++];
            continue;
        }
        const utf8::Decoded d = utf8::decode(text, i);
        if (d.cp >= 0x80 && d.cp <= 0x9F) {
            escaped += kEsc;
            // U+009B becomes ESC "[" (0x9B - 0x40 = 0x5B), so strip_ansi removes it together with
            // its parameters. U+009C likewise becomes ESC "\" and can end a control string.
            escaped += static_cast<char>(d.cp - 0x40);
        } else if (!d.valid) {
            escaped += utf8::kReplacementText;
        } else {
            escaped.append(text.substr(i, d.len));
        }
        i += d.len;
    }
    return strip_control(strip_ansi(escaped));
}

}  // namespace qarv::clean
