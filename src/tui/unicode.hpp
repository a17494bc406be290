// Text measurement for the terminal: grapheme clusters and their display widths.
//
// This is the one place in the program that measures how many terminal columns
// text takes. A grapheme's width is the width of its whole sequence: the sum of
// its characters' widths (East Asian wide and fullwidth characters count 2,
// spacing marks and prepended concatenation marks such as U+0600 1 as
// terminals draw them, so a Prepend character never hides its base;
// nonspacing and enclosing marks and other format characters 0), except where the
// sequence shows as one glyph: a variation selector 16 gives a one-column base
// emoji presentation (2), a regional-indicator pair is one flag (2), and
// skin-tone modifiers, the characters after a zero-width joiner and the vowel
// and trailing jamo of a Hangul syllable add nothing. A control character
// (U+0000-U+001F, U+007F-U+009F) counts one column. A string's width is the
// sum of its graphemes'.
// Invalid UTF-8 bytes are read as U+FFFD, one column each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qarv::tui {

// The first grapheme cluster of `text` (extended grapheme clusters): its length
// in bytes. 0 only for empty text.
std::size_t next_grapheme_length(std::string_view text);

// The length of the first grapheme cluster when it is told without Unicode's
// tables, else 0: printable ASCII, a character of U+0080-U+02FF or a box-drawing
// character (U+2500-U+257F, the rules and borders), followed by nothing, ASCII
// or another of these. None of them extends the cluster before it or joins the
// one after it.
inline std::size_t plain_grapheme_length(std::string_view text) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // A lead byte of U+0080-U+02FF.
    const auto low_lead = [](unsigned char b) { return b >= 0xC2 && b <= 0xCB; };
    // A box-drawing character at i: E2 94 80 - E2 95 BF.
    const auto box = [&](std::size_t i) {
        return text.size() >= i + 3 && at(i) == 0xE2 && (at(i + 1) == 0x94 || at(i + 1) == 0x95) &&
               (at(i + 2) & 0xC0) == 0x80;
    };
    std::size_t n = 0;
    if (at(0) >= 0x20 && at(0) < 0x7F) {
        n = 1;
    } else if (low_lead(at(0)) && text.size() >= 2 && (at(1) & 0xC0) == 0x80) {
        n = 2;
    } else if (box(0)) {
        n = 3;
    } else {
        return 0;
    }
    if (text.size() == n || at(n) < 0x80 || low_lead(at(n)) || box(n)) return n;
    return 0;
}

// Calls fn(std::string_view grapheme) for every grapheme cluster, in order.
template <typename Fn>
void for_each_grapheme(std::string_view text, Fn&& fn) {
    while (!text.empty()) {
        std::size_t n = plain_grapheme_length(text);
        if (n == 0) n = next_grapheme_length(text);
        fn(text.substr(0, n));
        text.remove_prefix(n);
    }
}

std::vector<std::string_view> graphemes(std::string_view text);

// Display width of one grapheme cluster.
int grapheme_width(std::string_view grapheme);

// True for a cluster that terminals may draw narrower than grapheme_width
// counts it: more than one character, not all ASCII, two columns or more (VS16
// and keycap sequences, ZWJ sequences, skin-tone modifiers, flags, clusters
// with spacing marks). Tmux and xterm draw a VS16 emoji one column wide.
bool width_uncertain(std::string_view grapheme);

// Display width of a string: the sum of its graphemes' widths.
int display_width(std::string_view text);

// True when the text holds a C0 control, DEL or a C1 control (U+0080-U+009F).
bool has_control(std::string_view text);

// True when the text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view text);

// Appends the UTF-8 encoding of one code point.
void append_utf8(std::string& out, char32_t c);

// Decodes one code point at the front of `text` (U+FFFD for an invalid
// sequence); `length` receives the bytes consumed (at least 1 unless empty).
char32_t decode_utf8(std::string_view text, std::size_t& length);

}  // namespace qarv::tui
