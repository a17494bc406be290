#include "tui/unicode.hpp"

#include <utf8proc.h>

#include "common/utf8.hpp"

namespace qarv::tui {
namespace {

bool is_control_cp(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

bool is_emoji_modifier(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }

// The prepended concatenation marks: format characters with a glyph of their
// own (the Arabic number sign and the like), drawn over the digits after them.
bool is_prepended_concatenation_mark(char32_t c) {
    return (c >= 0x0600 && c <= 0x0605) || c == 0x06DD || c == 0x070F || c == 0x0890 || c == 0x0891 ||
           c == 0x08E2 || c == 0x110BD || c == 0x110CD;
}

// The columns one character of a cluster adds. A spacing mark (Mc) and a
// prepended concatenation mark take a column of their own, as terminals draw
// them; nonspacing and enclosing marks and other format characters take none.
int char_cells(char32_t c, const utf8proc_property_t* p) {
    if (p->category == UTF8PROC_CATEGORY_MC || is_prepended_concatenation_mark(c)) return 1;
    return p->charwidth;  // utf8proc_charwidth(c), without looking the property up again
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

char32_t decode_utf8(std::string_view text, std::size_t& length) {
    if (text.empty()) {
        length = 0;
        return 0;
    }
    const utf8::Decoded d = utf8::decode(text);
    length = d.len;
    return d.cp;
}

std::size_t next_grapheme_length(std::string_view text) {
    if (text.empty()) return 0;
    if (const std::size_t n = plain_grapheme_length(text)) return n;
    std::size_t len = 0;
    char32_t prev = decode_utf8(text, len);
    utf8proc_int32_t state = 0;
    std::size_t pos = len;
    while (pos < text.size()) {
        std::size_t n = 0;
        char32_t next = decode_utf8(text.substr(pos), n);
        if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                             static_cast<utf8proc_int32_t>(next), &state)) {
            break;
        }
        pos += n;
        prev = next;
    }
    return pos;
}

std::vector<std::string_view> graphemes(std::string_view text) {
    std::vector<std::string_view> out;
    for_each_grapheme(text, [&](std::string_view g) { out.push_back(g); });
    return out;
}

int grapheme_width(std::string_view g) {
    if (g.empty()) return 0;
    if (g.size() == 1) {
        auto b = static_cast<unsigned char>(g[0]);
        if (b < 0x80) return 1;  // printable ASCII and the controls alike
    }
    std::size_t n = 0;
    const char32_t first = decode_utf8(g, n);
    if (is_control_cp(first)) return 1;
    const utf8proc_property_t* first_prop = utf8proc_get_property(static_cast<utf8proc_int32_t>(first));
    int width = char_cells(first, first_prop);
    if (n == g.size()) return width;
    // The cluster's width is the sum over its characters, except where a
    // sequence shows as one glyph: a VS16 right after a one-column base gives
    // it emoji presentation (two columns, keycaps included), a regional
    // indicator pair is one flag, and skin-tone modifiers, whatever follows a
    // zero-width joiner and Hangul vowel and trailing jamo after a leading one
    // add nothing to the glyph before them.
    const bool hangul = first_prop->boundclass == UTF8PROC_BOUNDCLASS_L ||
                        first_prop->boundclass == UTF8PROC_BOUNDCLASS_LV ||
                        first_prop->boundclass == UTF8PROC_BOUNDCLASS_LVT;
    bool after_joiner = false;
    for (std::size_t pos = n; pos < g.size();) {
        std::size_t m = 0;
        const char32_t c = decode_utf8(g.substr(pos), m);
        const bool right_after_first = pos == n;
        pos += m;
        if (c == 0x200D) {
            after_joiner = true;
            continue;
        }
        if (after_joiner || is_emoji_modifier(c)) continue;
        if (c == 0xFE0F) {
            if (right_after_first && width == 1) width = 2;
            continue;
        }
        if (is_regional_indicator(first) && is_regional_indicator(c)) {
            width = 2;
            continue;
        }
        const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
        if (hangul && (p->boundclass == UTF8PROC_BOUNDCLASS_V || p->boundclass == UTF8PROC_BOUNDCLASS_T)) continue;
        width += char_cells(c, p);
    }
    return width;
}

bool width_uncertain(std::string_view g) {
    if (g.size() < 2) return false;
    std::size_t n = 0;
    decode_utf8(g, n);
    if (n == g.size()) return false;
    bool ascii = true;
    for (char b : g) ascii &= static_cast<unsigned char>(b) < 0x80;
    return !ascii && grapheme_width(g) >= 2;
}

int display_width(std::string_view text) {
    int total = 0;
    while (!text.empty()) {
        // ASCII runs are measured without segmentation.
        auto b = static_cast<unsigned char>(text[0]);
        if (b < 0x80 && (text.size() == 1 || static_cast<unsigned char>(text[1]) < 0x80)) {
            ++total;
            text.remove_prefix(1);
            continue;
        }
        std::size_t n = next_grapheme_length(text);
        total += grapheme_width(text.substr(0, n));
        text.remove_prefix(n);
    }
    return total;
}

bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        // C1 controls U+0080-U+009F are encoded as C2 80 .. C2 9F.
        if (b == 0xC2 && i + 1 < text.size()) {
            auto c = static_cast<unsigned char>(text[i + 1]);
            if (c >= 0x80 && c <= 0x9F) return true;
        }
    }
    return false;
}

bool is_valid_utf8(std::string_view text) { return utf8::is_valid(text); }

std::string sanitize_utf8(std::string_view text) { return utf8::to_valid(text); }

}  // namespace qarv::tui
