#include "common/clean.hpp"

namespace qarv::clean {
namespace {

constexpr char kEsc = '\x1b';

bool in(char c, unsigned lo, unsigned hi) {
    auto b = static_cast<unsigned char>(c);
    return b >= lo && b <= hi;
}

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
                out += kEsc;
                ++i;
            }
        } else if (next == ']') {
            std::size_t j = i + 2;
            std::size_t end = 0;  // one past the terminator; 0 when there is none
            while (j < n) {
                if (text[j] == '\a') {
                    end = j + 1;
                    break;
                }
                if (text[j] == kEsc) {
                    if (j + 1 < n && text[j + 1] == '\\') end = j + 2;
                    break;
                }
                ++j;
            }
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
            out += ' ';
        }
    }
    return strip_control(out);
}

}  // namespace qarv::clean
