#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <utf8proc.h>

#include "support/tui_buffer.hpp"
#include "tui/backend.hpp"
#include "tui/buffer.hpp"
#include "tui/diff_terminal.hpp"
#include "tui/unicode.hpp"
#include "tui/widgets.hpp"

namespace qarv::tui {
namespace {

TEST(Unicode, WidthsAndClusters) {
    const std::pair<const char*, int> widths[] = {
        {"a", 1},       {"中", 2},          {"e\u0301", 1}, {"\U0001F600", 2}, {"\u2764\uFE0F", 2},
        {"\U0001F1E9\U0001F1EA", 2}, {"\u0301", 0}, {"\t", 1}, {"\u200B", 0}, {"\xff", 1},
    };
    for (const auto& [g, w] : widths) EXPECT_EQ(grapheme_width(g), w) << g;
    EXPECT_EQ(display_width("ab中e\u0301"), 5);
}

// Clusters are as wide as their whole sequence: spacing marks take their own
// column, a leading Prepend character does not hide its base (the Arabic
// number sign is a column of its own, as tmux draws it), and emoji sequences
// are one glyph.
TEST(Unicode, ClusterWidthIsTheWholeSequence) {
    const std::pair<const char*, int> widths[] = {
        {"\u0939\u093F", 2},                         // Devanagari consonant + vowel sign I (Mc)
        {"\u0928\u094D", 1},                         // consonant + virama (Mn)
        {"\u0995\u09BE", 2},                         // Bengali vowel sign AA: Mc though it extends
        {"\u093F", 1},                                // a spacing mark alone
        {"\u0600a", 2},                               // Prepend mark (its own glyph) + letter
        {"\U000110BDx", 2},                          // another prepended concatenation mark
        {"\U000111C2\u0915", 2},                     // a Prepend letter
        {"\u0600", 1},                                // the mark alone
        {"\u26A0\uFE0F", 2},                         // VS16
        {"1\uFE0F\u20E3", 2},                        // keycap
        {"#\u20E3", 1},                               // keycap without VS16: text presentation
        {"\U0001F3F3\uFE0F\u200D\U0001F308", 2},      // ZWJ sequence on a VS16 base
        {"\U0001F9D1\u200D\U0001F4BB", 2},            // ZWJ sequence
        {"\U0001F44D\U0001F3FD", 2},                  // skin-tone modifier
        {"\U0001F1E9\U0001F1EA", 2},                  // flag
        {"\u1100\u1161\u11A8", 2},                    // Hangul L V T
        {"\u0E01\u0E33", 2},                         // Thai SARA AM (spacing)
    };
    for (const auto& [g, w] : widths) {
        EXPECT_EQ(next_grapheme_length(g), std::string_view(g).size()) << g << ": one cluster";
        EXPECT_EQ(grapheme_width(g), w) << g;
    }
    const std::pair<const char*, int> texts[] = {
        {"हिन्दी में लिखा गया पाठ", 20},
        {"भाषा", 4},
        {"\u26A0\uFE0F Warning \u2714\uFE0F done", 18},
    };
    for (const auto& [t, w] : texts) EXPECT_EQ(display_width(t), w) << t;
    EXPECT_EQ(graphemes("e\u0301x\r\n\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7"),
              (std::vector<std::string_view>{"e\u0301", "x", "\r\n", "\U0001F1E9\U0001F1EA",
                                             "\U0001F1EB\U0001F1F7"}));
}

// The split that skips Unicode's tables (printable ASCII, U+0080-U+02FF and
// box drawing, before such a character or ASCII) agrees with them for every
// such pair, and leaves to them whatever may extend a cluster.
TEST(Unicode, QuickSplitAgreesWithTheTables) {
    std::vector<std::uint32_t> firsts;
    for (std::uint32_t c = 0x20; c < 0x7F; ++c) firsts.push_back(c);
    for (std::uint32_t c = 0x80; c < 0x300; ++c) firsts.push_back(c);
    for (std::uint32_t c = 0x2500; c < 0x2580; ++c) firsts.push_back(c);
    std::vector<std::uint32_t> after;
    for (std::uint32_t c = 0; c < 0x300; ++c) after.push_back(c);
    for (std::uint32_t c = 0x2500; c < 0x2580; ++c) after.push_back(c);
    const std::vector<std::uint32_t> extending{0x300, 0x36F, 0x200D, 0xFE0F, 0x903, 0x1F3FB};
    after.insert(after.end(), extending.begin(), extending.end());
    std::size_t quick = 0;
    for (const std::uint32_t first : firsts) {
        std::string lone;
        append_utf8(lone, static_cast<char32_t>(first));
        EXPECT_EQ(plain_grapheme_length(lone), lone.size());
        for (const std::uint32_t next : after) {
            std::string text = lone;
            append_utf8(text, static_cast<char32_t>(next));
            utf8proc_int32_t state = 0;
            const bool breaks = utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(first),
                                                                 static_cast<utf8proc_int32_t>(next), &state);
            const std::size_t n = plain_grapheme_length(text);
            if (n != 0) {
                ++quick;
                ASSERT_TRUE(breaks) << std::hex << first << " " << next;
                ASSERT_EQ(n, lone.size()) << std::hex << first << " " << next;
            }
            ASSERT_EQ(next_grapheme_length(text), breaks ? lone.size() : text.size()) << std::hex << first << " " << next;
        }
        for (const std::uint32_t next : extending) {
            std::string text = lone;
            append_utf8(text, static_cast<char32_t>(next));
            EXPECT_EQ(plain_grapheme_length(text), 0u) << std::hex << first << " " << next;
        }
    }
    EXPECT_GT(quick, firsts.size() * after.size() / 2);  // most pairs take the quick split
    EXPECT_EQ(plain_grapheme_length("\xC3"), 0u);    // a cut sequence
    EXPECT_EQ(plain_grapheme_length("\xC3("), 0u);   // a lead byte without its continuation
    EXPECT_EQ(plain_grapheme_length("\xC3\xA9\xE4\xB8\xAD"), 0u);
    EXPECT_EQ(plain_grapheme_length("\xE2\x94"), 0u);  // a cut box-drawing character
}

TEST(Style, PatchReplacesColoursAndAppliesModifiers) {
    Style base = Style().with_fg(colors::Red).with_bg(colors::Blue).add(Modifier::BOLD | Modifier::ITALIC);
    Style over = Style().with_fg(colors::Green).remove(Modifier::BOLD).add(Modifier::DIM);
    Style got = base.patch(over);
    EXPECT_EQ(got.fg, colors::Green);
    EXPECT_EQ(got.bg, colors::Blue);
    EXPECT_EQ(got.add_modifier, Modifier::ITALIC | Modifier::DIM);
    EXPECT_EQ(got.sub_modifier, Modifier::BOLD);

    Cell c;
    c.set_style(base);
    c.set_style(over);
    EXPECT_EQ(c.modifier, Modifier::ITALIC | Modifier::DIM);
    c.set_style(Style::reset());
    EXPECT_EQ(c, Cell());
}

TEST(Buffer, WideSymbolsAndClipping) {
    Buffer buf(Rect(0, 0, 5, 1));
    EXPECT_EQ(buf.set_string(0, 0, "a中b中", Style()).x, 4);  // the last 中 does not fit whole
    EXPECT_EQ(buf.cell(1, 0)->symbol(), "中");
    EXPECT_TRUE(buf.cell(2, 0)->is_continuation());
    EXPECT_EQ(test::row_text(buf, 0), "a中b");

    // Overwriting either half of a wide symbol blanks the other half.
    buf.set_string(2, 0, "x", Style());
    EXPECT_EQ(test::row_text(buf, 0), "a xb");
    buf.set_string(0, 0, "中", Style());
    buf.set_string(0, 0, "y", Style());
    EXPECT_EQ(test::row_text(buf, 0), "y xb");

    // The diff skips continuation cells.
    Buffer prev(Rect(0, 0, 5, 1));
    Buffer cur(Rect(0, 0, 5, 1));
    cur.set_string(0, 0, "中z", Style());
    auto d = cur.diff(prev);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].x, 0);
    EXPECT_EQ(d[1].x, 2);
    // A wide symbol replaced by a narrow one: the cell it covered is sent too.
    Buffer next(Rect(0, 0, 5, 1));
    next.set_string(0, 0, "a", Style());
    next.set_string(2, 0, "z", Style());
    auto d2 = next.diff(cur);
    ASSERT_EQ(d2.size(), 2u);
    EXPECT_EQ(d2[1].x, 1);
}

// Scans terminal output and fails on any byte outside our own CSI sequences
// that a terminal would act on: ESC not opening a CSI, other C0 bytes, and C1.
void expect_only_csi_controls(const std::string& out, const char* name) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto b = static_cast<unsigned char>(out[i]);
        if (b == 0x1b) {
            ASSERT_TRUE(i + 1 < out.size() && out[i + 1] == '[') << name << " at " << i;
            std::size_t j = i + 2;
            while (j < out.size() && (std::isdigit(static_cast<unsigned char>(out[j])) || out[j] == ';' ||
                                      out[j] == '?')) {
                ++j;
            }
            ASSERT_TRUE(j < out.size() && std::string_view("HmJKhl").find(out[j]) != std::string_view::npos)
                << name << " at " << i;
            i = j;
            continue;
        }
        EXPECT_FALSE(b < 0x20 || b == 0x7f) << name << ": control byte " << int(b) << " at " << i;
        if (b == 0xc2 && i + 1 < out.size()) {
            auto c = static_cast<unsigned char>(out[i + 1]);
            EXPECT_FALSE(c >= 0x80 && c <= 0x9f) << name << ": C1 control at " << i;
        }
    }
}

TEST(Buffer, ControlCharactersNeverReachTheTerminal) {
    const std::pair<const char*, std::string> inputs[] = {
        {"clipboard write", "copy\x1b]52;c;aGVsbG8=\x07done"},
        {"C1 CSI", "a\xc2\x9b" "31mb"},
        {"C1 OSC with ST", "\xc2\x9d" "0;title\xc2\x9c"},
        {"DEL and BEL", "x\x7fy\x07z"},
        {"control after a combining mark", "e\u0301\x1b[2Jq"},
        {"invalid UTF-8", "\xff\xfe\xc2"},
    };
    for (const auto& [name, s] : inputs) {
        TestBackend backend(40, 3);
        Terminal term(backend);
        term.draw([&](Frame& f) {
            f.buffer_mut().set_string(0, 0, s, Style());
            f.render_widget(Paragraph(Text::raw(s)).wrap({}), Rect(0, 1, 40, 1));
            f.buffer_mut().cell(0, 2)->set_symbol(s);
        });
        expect_only_csi_controls(backend.bytes(), name);
    }
}

}  // namespace
}  // namespace qarv::tui
