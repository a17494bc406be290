// Byte-exact output of the resync backend through Terminal.
#include "terminal/resync_backend.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/tui_buffer.hpp"
#include "support/vterm_screen.hpp"
#include "terminal/terminal.hpp"
#include "tui/backend.hpp"
#include "tui/diff_terminal.hpp"
#include "tui/unicode.hpp"

namespace qarv::resync_backend {
namespace {

using tui::Buffer;
using tui::Position;
using tui::Size;
using tui::StringWriter;
using tui::Style;
using test::Paint;
using test::second_frame;
const auto text = &test::text_at_origin;

// `before` is drawn first and its output thrown away; `bytes` is what the second frame, `after`,
// must send.
struct ResyncCase {
    const char* name;
    Paint before;
    Paint after;
    std::string bytes;
};

// Covers when a cursor move is sent. After a flagged glyph the next cell gets its own move, as the
// terminal may have advanced by another width. Unchanged cells between two changes are rewritten
// if that is shorter than a move: in "aXcdYZ" the gap "cd" is 2 bytes and is written. In
// "aXcdefghYZ" the gap "cdefgh" is 6 bytes, as long as `\x1b[1;9H`, so the move is sent.
TEST(ResyncBackend, FrameBytes) {
    // Moves count from 1, row first, so column 1 of row 0 is `\x1b[1;2H`. A frame that changes
    // something ends with a style reset and a hidden cursor; an unchanged one sends nothing at
    // all.
    const ResyncCase cases[] = {
        {"arrow then x", text(""), text("→x"), "\x1b[1;1H→\x1b[1;2Hx\x1b[0m\x1b[?25l"},
        {"two flagged glyphs side by side", text(""), text("→☐x"),
         "\x1b[1;1H→\x1b[1;2H☐\x1b[1;3Hx\x1b[0m\x1b[?25l"},
        {"wide flagged symbol then x: only the toolkit's move", text(""), text("😀x"),
         "\x1b[1;1H😀\x1b[1;3Hx\x1b[0m\x1b[?25l"},
        {"change two columns after a wide symbol", text("😀a"), text("😀b"), "\x1b[1;3Hb\x1b[0m\x1b[?25l"},
        {"combining cluster needs a resync", text(""), text("e\u0301x"),
         "\x1b[1;1He\u0301\x1b[1;2Hx\x1b[0m\x1b[?25l"},
        {"ASCII multi-character symbol needs none", text(""),
         [](Buffer& b) {
             // "ab" fills columns 0 and 1, so x in column 2 follows directly and no move is
             // needed.
             b.cell(0, 0)->set_symbol("ab");  // two columns: the cell after it is skipped
             b.cell(2, 0)->set_symbol("x");
         },
         "\x1b[1;1Habx\x1b[0m\x1b[?25l"},
        {"resync symbol as the last changed cell", text(""), text("a→"), "\x1b[1;1Ha→\x1b[0m\x1b[?25l"},
        {"a short gap is written through, adjacent changes need no move", text("abcdef"), text("aXcdYZ"),
         "\x1b[1;2HXcdYZ\x1b[0m\x1b[?25l"},
        {"a gap as long as the move is moved over", text("abcdefghij"), text("aXcdefghYZ"),
         "\x1b[1;2HX\x1b[1;9HYZ\x1b[0m\x1b[?25l"},
        {"flagged symbol before a gap", text(""),
         [](Buffer& b) {
             // The arrow asks for a move to column 1, but the next change is in column 3 and
             // brings its own. Only that one, `\x1b[1;4H`, may be sent.
             b.set_string(0, 0, "→", Style());
             b.set_string(3, 0, "y", Style());
         },
         "\x1b[1;1H→\x1b[1;4Hy\x1b[0m\x1b[?25l"},
        {"an unchanged frame sends nothing", text("ab"), text("ab"), ""},
        {"a VS16 emoji: its cells blanked, then drawn over them", text(""), text("\u26A0\uFE0Fx"),
         "\x1b[1;1H  \x1b[1;1H\u26A0\uFE0F\x1b[1;3Hx\x1b[0m\x1b[?25l"},
        {"a cluster blanked in its own colours", text(""),
         [](Buffer& b) { b.set_string(0, 0, "1\uFE0F\u20E3", Style().with_bg(tui::colors::Blue)); },
         "\x1b[1;1H\x1b[44m  \x1b[1;1H1\uFE0F\u20E3\x1b[0m\x1b[?25l"},
        {"a joiner that ends a cluster is not sent", text(""), text("k\u200D\u250C"),
         "\x1b[1;1Hk\x1b[1;2H\u250C\x1b[0m\x1b[?25l"},
        {"an unchanged long cluster is not sent again", text("\U0001F468\u200D\U0001F469\u200D\U0001F467x"),
         text("\U0001F468\u200D\U0001F469\u200D\U0001F467y"), "\x1b[1;3Hy\x1b[0m\x1b[?25l"},
    };
    for (const auto& c : cases) {
        StringWriter out;
        // The backend and its writer share this slot: a move is left in it after a flagged glyph
        // and taken out by the next write. A fresh one for each case keeps a leftover from leaking
        // into the next.
        auto pending = make_pending_resync();
        ResyncBackend backend(out, pending, [] { return Size{10, 2}; });
        std::string got = second_frame(backend, [&] { return out.take(); }, c.before, c.after);
        EXPECT_EQ(got, c.bytes) << c.name;
        // Nothing may stay behind after a frame, even when the flagged glyph was the last cell and
        // no move was sent for it.
        EXPECT_FALSE(pending->has_value()) << c.name;
    }
}

TEST(ResyncBackend, PendingMoveGoesBeforeTheNextWrite) {
    StringWriter out;
    auto pending = make_pending_resync();
    ResyncWriter writer(out, pending);
    *pending = Position{4, 2};
    writer.write_all("\x1b[?25l");
    writer.write_all("z");
    // Position{4, 2} is column 4, row 2 counted from 0, hence `\x1b[3;5H`. It goes out once,
    // before the first write, and "z" gets no second move.
    EXPECT_EQ(out.bytes(), "\x1b[3;5H\x1b[?25lz");
    EXPECT_FALSE(pending->has_value());
}

// Answers drawn over a screen full of other text: every character of the
// earlier frame is gone unless the new one has it in that cell, and every ASCII
// character of the new frame stands in the column it was laid out in, whatever
// width the terminal gave the clusters before it.
TEST(ResyncBackend, NothingStaleBesideClustersTerminalsDrawNarrower) {
    constexpr int kCols = 40;
    constexpr int kRows = 4;
    // The old screen's characters; no answer below uses them.
    const std::string old_text = "x\u2500\u283F";
    // Each entry lists the rows of one answer from the top. Rows left out are blank in the new
    // frame, so the old text has to vanish there too.
    const std::vector<std::vector<std::string>> answers = {
        {"\u26A0\uFE0F Warning \u2714\uFE0F done", "\u2764\uFE0F love \u263A\uFE0F smile"},
        {"1\uFE0F\u20E3 one #\uFE0F\u20E3 hash", "| \u0939\u093F\u0928\u094D\u0926\u0940 | \u092D\u093E\u0937\u093E |"},
        {"\U0001F3F3\uFE0F\u200D\U0001F308 pride \U0001F1E9\U0001F1EA de", "k \u0600a then b"},
        {"\U0001F44D\U0001F3FD thumbs \U0001F9D1\u200D\U0001F4BB coder", "a\u200D\u250C\u2510 joined"},
        // A cluster drawn wider, in the last two columns of the last row: with
        // autowrap off nothing spills over and scrolls the screen.
        {"top", "", "", std::string(kCols - 2, '-') + "\U0001F44D\U0001F3FD"},
    };
    for (const auto& rows : answers) {
        SCOPED_TRACE(rows.front());
        test::VtermScreen screen(kCols, kRows);
        // Must come before the first frame: the last answer puts a wide cluster at the end of the
        // bottom row, where wrapping would scroll the screen.
        screen.feed(terminal::kAutowrapOff);
        tui::StringWriter out;
        auto pending = make_pending_resync();
        ResyncBackend backend(out, pending, [] { return Size{kCols, kRows}; });
        tui::Terminal term(backend);
        term.draw([&](tui::Frame& f) {
            // The pattern is 3 columns wide, so the line stops growing at 14 repeats, 42 columns,
            // and no cell of the 40 is left without old text.
            for (std::uint16_t y = 0; y < kRows; ++y) {
                std::string line;
                while (tui::display_width(line) < kCols) line += old_text;
                f.buffer_mut().set_string(0, y, line, Style());
            }
        });
        screen.feed(out.take());
        Buffer drawn;
        term.draw([&](tui::Frame& f) {
            for (std::size_t y = 0; y < rows.size(); ++y)
                f.buffer_mut().set_string(0, static_cast<std::uint16_t>(y), rows[y], Style());
            // Copied here because the frame can be used only inside the callback; the checks below
            // compare the screen with it.
            drawn = f.buffer();
        });
        screen.feed(out.take());
        for (std::uint16_t y = 0; y < kRows; ++y) {
            for (std::uint16_t x = 0; x < kCols; ++x) {
                const std::string shown = screen.text(y, x);
                const std::string_view meant = drawn.cell(x, y)->symbol();
                // An empty cell is accepted, as is the case for a column covered by a wide glyph.
                // Otherwise any character of the old pattern counts as stale.
                EXPECT_TRUE(shown.empty() || old_text.find(shown) == std::string::npos)
                    << "stale " << shown << " at row " << y << " column " << x;
                // One byte means ASCII. Longer symbols are left out because their look and width
                // depend on the terminal, and spaces are only checked for stale text.
                if (meant.size() == 1 && meant != " ") {
                    EXPECT_EQ(shown, meant) << "row " << y << " column " << x;
                }
            }
        }
    }
}

TEST(ResyncBackend, NeedsResync) {
    // The rows pin the edges of the flagged range: U+2100 and U+2BFF are in, U+20FF and U+2C00 are
    // out. Inside it U+23A2, U+23A3 and U+2500 are exceptions. Width alone doesn't decide, as the
    // wide U+754C is not flagged, nor does length: "ab" is not, but e with a combining accent is.
    const std::pair<const char*, bool> cases[] = {
        {"\u2610", true},  {"\U0001F600", true}, {"\u23A2", false}, {"\u23A3", false},
        {"a", false},      {"\u00E9", false},    {"e\u0301", true}, {"", false},
        {"\u2192", true},  {"\u2100", true},     {"\u20FF", false}, {"\u2500", false},
        {"\u25A0", true},  {"\u2BFF", true},     {"\u2C00", false}, {"\u754C", false},
        {"ab", false},
    };
    for (const auto& [sym, want] : cases) EXPECT_EQ(needs_resync(sym), want) << sym;
}

}  // namespace
}  // namespace qarv::resync_backend
