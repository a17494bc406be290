// Byte-exact output of the ANSI backend through Terminal.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/tui_buffer.hpp"
#include "tui/backend.hpp"
#include "tui/diff_terminal.hpp"

namespace qarv::tui {
namespace {

using test::Paint;
using test::second_frame;
const auto text = &test::text_at_origin;

struct SgrCase {
    const char* name;
    Paint paint;
    // What the second frame alone sends. No case sets a cursor, so each string ends by resetting
    // the style and hiding the cursor.
    std::string bytes;
};

TEST(AnsiBackend, StyleChangesOnlyWhereTheStyleChanges) {
    Style red_bold = Style().with_fg(colors::Red).add(Modifier::BOLD);
    const SgrCase cases[] = {
        {"same style across spans, then a new colour",
         [&](Buffer& b) {
             b.set_string(0, 0, "ab", red_bold);
             b.set_string(2, 0, "cd", red_bold);
             // Bold carries over from the red cells, so only the colour code 34 is sent, with no
             // reset before it.
             b.set_string(4, 0, "ef", Style().with_fg(colors::Blue).add(Modifier::BOLD));
         },
         "\x1b[1;1H\x1b[1;31mabcd\x1b[34mef\x1b[0m\x1b[?25l"},
        {"back to the default colour",
         [](Buffer& b) {
             b.set_string(0, 0, "a", Style().with_fg(colors::LightGreen));
             // Code 39 restores just the default foreground. The full reset comes once, after the
             // last cell.
             b.set_string(1, 0, "b", Style());
         },
         "\x1b[1;1H\x1b[92ma\x1b[39mb\x1b[0m\x1b[?25l"},
        {"bold dropped while dim stays",
         [](Buffer& b) {
             b.set_string(0, 0, "A", Style().add(Modifier::BOLD | Modifier::DIM));
             // Code 22 switches off bold and dim together, so dim has to be sent again right after
             // it: 22;2.
             b.set_string(1, 0, "B", Style().add(Modifier::DIM));
         },
         "\x1b[1;1H\x1b[1;2mA\x1b[22;2mB\x1b[0m\x1b[?25l"},
        {"rgb, indexed and underline colours",
         [](Buffer& b) {
             // All attributes of a cell go out in a single sequence: the underline first, then
             // foreground, background and underline colour.
             b.set_string(0, 0, "Z",
                          Style()
                              .with_fg(Color::rgb(1, 2, 3))
                              .with_bg(Color::indexed(200))
                              .with_underline_color(Color::rgb(9, 9, 9))
                              .add(Modifier::UNDERLINED));
         },
         "\x1b[1;1H\x1b[4;38;2;1;2;3;48;5;200;58;2;9;9;9mZ\x1b[0m\x1b[?25l"},
        {"reversed and italic removed, bright background",
         [](Buffer& b) {
             b.set_string(0, 0, "p", Style().add(Modifier::REVERSED | Modifier::ITALIC));
             // Each dropped modifier has its own off code, 27 for reversed and 23 for italic, and
             // these come before the new background 107.
             b.set_string(1, 0, "q", Style().with_bg(colors::White));
         },
         "\x1b[1;1H\x1b[7;3mp\x1b[27;23;107mq\x1b[0m\x1b[?25l"},
    };
    for (const auto& c : cases) {
        TestBackend backend(8, 1);
        // The first frame is blank, so the second differs from it only in the cells that the case
        // paints.
        std::string got = second_frame(backend, [&] { return backend.take_bytes(); }, text(""), c.paint);
        EXPECT_EQ(got, c.bytes) << c.name;
    }
}

// Cursor moves only where writing the changed cells in order would not put
// them in place, or would cost more bytes than the move.
TEST(AnsiBackend, MovesOnlyWhereNeeded) {
    const Style red = Style().with_fg(colors::Red);
    struct Case {
        const char* name;
        Paint before;
        Paint after;
        std::string bytes;
    };
    // A wide character advances the column by two, so the next one already lands in place without
    // a move. In the blank gap, writing two spaces costs 2 bytes while the move \x1b[1;4H costs 6,
    // so the spaces are written.
    const Case cases[] = {
        {"wide characters side by side", text(""), text("\u4e2d\u6587\u5b57x"),
         "\x1b[1;1H\u4e2d\u6587\u5b57x\x1b[0m\x1b[?25l"},
        {"a short gap of blanks is written through", text("a  d"), text("b  e"), "\x1b[1;1Hb  e\x1b[0m\x1b[?25l"},
        {"a gap in another style is moved over",
         [&](Buffer& b) {
             // Only columns 0 and 3 change. Writing the red pair again would need a colour change
             // before it and another after it, which costs more than the 6-byte move to column 4,
             // counted from one.
             b.set_string(0, 0, "a", Style());
             b.set_string(1, 0, "bc", red);
             b.set_string(3, 0, "d", Style());
         },
         [&](Buffer& b) {
             b.set_string(0, 0, "A", Style());
             b.set_string(1, 0, "bc", red);
             b.set_string(3, 0, "D", Style());
         },
         "\x1b[1;1HA\x1b[1;4HD\x1b[0m\x1b[?25l"},
        {"a gap after a wide character is moved over", text("\u4e2dbcd"), text("\u6587bcD"),
         "\x1b[1;1H\u6587\x1b[1;5HD\x1b[0m\x1b[?25l"},
        {"a gap holding a wide character is moved over", text("ab\u4e2dx"), text("Xb\u4e2dy"),
         "\x1b[1;1HX\x1b[1;5Hy\x1b[0m\x1b[?25l"},
    };
    // The last two cases move even though the gap is cheap to write: "bc" is 2 bytes, and "b" with
    // one wide character is 4 in UTF-8, against 6 for the move. Wide characters in or just before
    // a gap therefore rule out writing through it, whatever the cost.
    for (const auto& c : cases) {
        TestBackend backend(20, 1);
        EXPECT_EQ(second_frame(backend, [&] { return backend.take_bytes(); }, c.before, c.after), c.bytes) << c.name;
    }
}

TEST(Terminal, CursorResizeAndClear) {
    TestBackend backend(4, 2);
    Terminal term(backend);
    term.draw([](Frame& f) {
        f.buffer_mut().set_string(0, 1, "ok", Style());
        // Positions are x then y from zero, while the terminal takes row then column from one, so
        // {2, 1} becomes \x1b[2;3H. It is sent after the cells because writing them moves the
        // cursor.
        f.set_cursor_position({2, 1});
    });
    EXPECT_EQ(backend.take_bytes(), "\x1b[2;1Hok\x1b[0m\x1b[?25h\x1b[2;3H");

    // A new size clears the screen and sends every non-blank cell again.
    backend.set_size(3, 1);
    // The draw itself notices the new size. This frame sets no cursor, so the one shown before is
    // hidden.
    term.draw([](Frame& f) { f.buffer_mut().set_string(0, 0, "ab", Style()); });
    EXPECT_EQ(backend.take_bytes(), "\x1b[2J\x1b[1;1Hab\x1b[0m\x1b[?25l");
    EXPECT_EQ(term.area(), Rect(0, 0, 3, 1));

    // clear() forgets the previous frame.
    term.clear();
    // An explicit clear is sent at once, unlike the one for a new size, so the next draw starts
    // directly with its cells.
    EXPECT_EQ(backend.take_bytes(), "\x1b[2J");
    term.draw([](Frame& f) { f.buffer_mut().set_string(0, 0, "ab", Style()); });
    EXPECT_EQ(backend.take_bytes(), "\x1b[1;1Hab\x1b[0m\x1b[?25l");
}

TEST(Terminal, AFrameThatChangesNothingWritesNothing) {
    struct Step {
        const char* name;
        const char* text;
        std::optional<Position> cursor;
        const char* bytes;
        std::optional<Position> hidden = std::nullopt;  // where the hidden cursor is left
    };
    // The steps share one terminal, so each expects only the difference from the step before it
    // and their order matters. A step with nothing to send omits even the synchronized update
    // marks. When a cell changes, the cursor is placed again although its position is the same:
    // after "d" is written at column 2 the cursor stands at column 3, so \x1b[1;2H brings it back.
    const Step steps[] = {
        {"first frame", "ab", Position{1, 0}, "\x1b[?2026h\x1b[1;1Hab\x1b[0m\x1b[?25h\x1b[1;2H\x1b[?2026l"},
        {"same frame", "ab", Position{1, 0}, ""},
        {"cursor moved only", "ab", Position{2, 0}, "\x1b[?2026h\x1b[?25h\x1b[1;3H\x1b[?2026l"},
        {"one cell changed", "ac", Position{2, 0}, "\x1b[?2026h\x1b[1;2Hc\x1b[0m\x1b[?25h\x1b[1;3H\x1b[?2026l"},
        {"cursor hidden", "ac", std::nullopt, "\x1b[?2026h\x1b[?25l\x1b[?2026l"},
        {"still hidden", "ac", std::nullopt, ""},
        {"hidden, at a place", "ac", std::nullopt, "\x1b[?2026h\x1b[?25l\x1b[1;2H\x1b[?2026l", Position{1, 0}},
        {"hidden at the same place", "ac", std::nullopt, "", Position{1, 0}},
        {"a cell changed: the hidden cursor is put back", "ad", std::nullopt,
         "\x1b[?2026h\x1b[1;2Hd\x1b[0m\x1b[?25l\x1b[1;2H\x1b[?2026l", Position{1, 0}},
        {"a shown cursor goes first", "ad", Position{0, 0}, "\x1b[?2026h\x1b[?25h\x1b[1;1H\x1b[?2026l",
         Position{1, 0}},
    };
    TestBackend backend(4, 1);
    Terminal term(backend);
    for (const auto& step : steps) {
        term.draw_synchronized([&](Frame& f) {
            f.buffer_mut().set_string(0, 0, step.text, Style());
            // Leaving the position unset is what hides the cursor. When both positions are given,
            // as in the last step, the shown one is used and the hidden one is ignored.
            if (step.cursor) f.set_cursor_position(*step.cursor);
            f.set_hidden_cursor_position(step.hidden);
        });
        EXPECT_EQ(backend.take_bytes(), step.bytes) << step.name;
    }
    // After a clear everything is sent again, the cursor too.
    term.clear();
    EXPECT_EQ(backend.take_bytes(), "\x1b[2J");
    // The last step left "ad" on screen, so without the clear only the second cell would be sent.
    // This plain draw also has no synchronized update marks.
    term.draw([](Frame& f) { f.buffer_mut().set_string(0, 0, "ac", Style()); });
    EXPECT_EQ(backend.take_bytes(), "\x1b[1;1Hac\x1b[0m\x1b[?25l");
}

// A new size clears the screen with the frame that follows it: the clear is
// the first thing inside the frame's synchronized update, and nothing reaches
// the terminal, not even a flush, while the frame is being painted.
TEST(Terminal, ResizeClearsInsideTheFramesSynchronizedUpdate) {
    struct FlushMarks final : Writer {
        // Writes and flushes share one string, so their order shows: the single mark at the end of
        // each expected string means one flush, after the update is closed.
        std::string out;  // "|" where a flush was
        void write_all(std::string_view bytes) override { out += bytes; }
        void flush() override { out += '|'; }
    } w;
    Size size{4, 1};
    // The size is read through a reference, so assigning to the variable between draws acts as a
    // resize.
    AnsiBackend backend(w, [&] { return size; });
    Terminal term(backend);
    // This draw uses up the first frame, so the first step below is a real change of size from 4
    // by 1 to 3 by 2.
    term.draw_synchronized([](Frame& f) { f.buffer_mut().set_string(0, 0, "ab", Style()); });
    struct Step {
        const char* name;
        Size size;
        const char* text;  // on the second row
        const char* bytes;
    };
    // The blank frame has no cells to send, yet the new size still forces the clear and the cursor
    // state. No style reset follows, as no cell was written.
    const Step steps[] = {
        {"a new size", {3, 2}, "ok", "\x1b[?2026h\x1b[2J\x1b[2;1Hok\x1b[0m\x1b[?25l\x1b[?2026l|"},
        {"a new size, a blank frame", {5, 2}, "", "\x1b[?2026h\x1b[2J\x1b[?25l\x1b[?2026l|"},
        {"the same size again: no clear", {5, 2}, "x", "\x1b[?2026h\x1b[2;1Hx\x1b[0m\x1b[?25l\x1b[?2026l|"},
    };
    for (const auto& step : steps) {
        w.out.clear();
        size = step.size;
        // The placeholder makes the check below fail if the paint callback never runs, since an
        // empty start value would pass unnoticed.
        std::string while_painting = "not painted";
        term.draw_synchronized([&](Frame& f) {
            while_painting = w.out;
            f.buffer_mut().set_string(0, 1, step.text, Style());
        });
        EXPECT_EQ(while_painting, "") << step.name;
        EXPECT_EQ(w.out, step.bytes) << step.name;
    }
}

TEST(AnsiBackend, ClearSequences) {
    // J acts on the screen and K on the line. Without a number they clear from the cursor on, with
    // 1 up to it, and with 2 the whole.
    const std::pair<ClearType, const char*> cases[] = {
        {ClearType::All, "\x1b[2J"},         {ClearType::AfterCursor, "\x1b[J"},
        {ClearType::BeforeCursor, "\x1b[1J"}, {ClearType::CurrentLine, "\x1b[2K"},
        {ClearType::UntilNewLine, "\x1b[K"},
    };
    for (const auto& [kind, seq] : cases) {
        TestBackend backend(1, 1);
        backend.clear_region(kind);
        EXPECT_EQ(backend.bytes(), seq);
    }
}

}  // namespace
}  // namespace qarv::tui
