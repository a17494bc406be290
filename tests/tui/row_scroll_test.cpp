// Frames whose rows moved: the bytes scroll a band of rows on the terminal,
// and a terminal emulator fed them shows exactly the frame meant.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/vterm_screen.hpp"
#include "tui/backend.hpp"
#include "tui/diff_terminal.hpp"

namespace qarv::tui {
namespace {

constexpr std::uint16_t kWidth = 24;
constexpr std::uint16_t kHeight = 10;
// The transcript's rows; below them a rule, the composer and a coloured bar.
constexpr std::uint16_t kBand = 7;

// Transcript line i: text with a wide symbol at the left edge, text with one in
// the last two columns, or a full-width row in a background colour (a code block).
void draw_line(Buffer& b, std::uint16_t y, int i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
        case 0: b.set_string(0, y, "界 line " + n, Style().with_fg(colors::Green)); break;
        case 1: b.set_string(0, y, "line " + n, Style()); b.set_string(kWidth - 2, y, "語", Style()); break;
        case 2: b.set_style(Rect(0, y, kWidth, 1), Style().with_bg(Color::rgb(30, 30, 40)));
                b.set_string(2, y, "code(" + n + ");", Style().with_fg(colors::Yellow)); break;
        default: b.set_string(0, y, "├──────┤ " + n, Style()); break;
    }
}

// The transcript from line `first` in rows [top, top + rows), the rest of the screen as always.
void draw_screen(Buffer& b, int first, std::uint16_t top = 0, std::uint16_t rows = kBand) {
    for (std::uint16_t y = 0; y < kBand; ++y) {
        if (y >= top && y < top + rows) {
            draw_line(b, y, first + (y - top));
        } else {
            b.set_string(0, y, "fixed " + std::to_string(y), Style());
        }
    }
    b.set_string(0, kBand, std::string(kWidth, '-'), Style());
    b.set_string(0, kBand + 1, "> typed", Style());
    b.set_style(Rect(0, kBand + 2, kWidth, 1), Style().with_bg(colors::Blue));
    b.set_string(1, kBand + 2, "status", Style().with_fg(colors::White));
}

// The colour as the emulator reports it: named colours by their index.
Color shown_as(const Color& c) { return c.kind == Color::Kind::Named ? Color::indexed(c.r) : c; }

// Every cell the emulator shows against the buffer meant: its text, colours and wide symbols.
void expect_shows(const test::VtermScreen& screen, const Buffer& meant) {
    for (std::uint16_t y = 0; y < kHeight; ++y) {
        for (std::uint16_t x = 0; x < kWidth; ++x) {
            const Cell& c = *meant.cell(x, y);
            SCOPED_TRACE("row " + std::to_string(y) + " column " + std::to_string(x));
            EXPECT_EQ(screen.bg(y, x), shown_as(c.bg));
            if (c.is_continuation()) continue;
            EXPECT_EQ(screen.text(y, x), c.symbol() == " " ? std::string() : std::string(c.symbol()));
            EXPECT_EQ(screen.fg(y, x), shown_as(c.fg));
        }
    }
}

struct Move {
    const char* name;
    std::function<void(Buffer&)> before;
    std::function<void(Buffer&)> after;
    // The scroll the frame must use; none: it must write the rows.
    std::optional<RowScroll> scroll;
};

TEST(RowScroll, MovedRowsAreScrolledAndTheScreenIsTheFrame) {
    const Move moves[] = {
        {"up one row, as when the view follows new text", [](Buffer& b) { draw_screen(b, 0); },
         [](Buffer& b) { draw_screen(b, 1); }, RowScroll{0, kBand, 1}},
        {"up three rows", [](Buffer& b) { draw_screen(b, 0); }, [](Buffer& b) { draw_screen(b, 3); },
         RowScroll{0, kBand, 3}},
        {"down two rows (Shift+Up)", [](Buffer& b) { draw_screen(b, 10); }, [](Buffer& b) { draw_screen(b, 8); },
         RowScroll{0, kBand, -2}},
        {"down by the band less one row: one code row moved saves more than the scroll costs",
         [](Buffer& b) { draw_screen(b, 10); }, [](Buffer& b) { draw_screen(b, 4); }, RowScroll{0, kBand, -6}},
        {"by more than the band: nothing in common", [](Buffer& b) { draw_screen(b, 0); },
         [](Buffer& b) { draw_screen(b, 40); }, std::nullopt},
        {"a band inside the transcript, rows above and below it kept", [](Buffer& b) { draw_screen(b, 0, 2, 4); },
         [](Buffer& b) { draw_screen(b, 1, 2, 4); }, RowScroll{2, 6, 1}},
        {"the scroll bar's thumb moves along", [](Buffer& b) {
             draw_screen(b, 20);
             b.set_string(kWidth - 1, 5, "▐", Style());
         },
         [](Buffer& b) {
             draw_screen(b, 17);
             b.set_string(kWidth - 1, 4, "▐", Style());
         },
         RowScroll{0, kBand, -3}},
        {"a streamed line grows and moves up, a new one below it", [](Buffer& b) {
             draw_screen(b, 0, 0, kBand - 1);
             b.set_string(0, kBand - 1, "streaming", Style());
         },
         [](Buffer& b) {
             draw_screen(b, 1, 0, kBand - 2);
             b.set_string(0, kBand - 2, "streaming more", Style());
             b.set_string(0, kBand - 1, "new words", Style());
         },
         RowScroll{0, kBand, 1}},
        {"only the line below a band changes: the band stays", [](Buffer& b) {
             draw_screen(b, 0, 0, kBand - 1);
             b.set_string(0, kBand - 1, "streaming", Style());
         },
         [](Buffer& b) {
             draw_screen(b, 0, 0, kBand - 1);
             b.set_string(0, kBand - 1, "streaming more", Style());
         },
         std::nullopt},
    };
    for (const bool synchronized : {false, true}) {
        for (const auto& m : moves) {
            SCOPED_TRACE(std::string(m.name) + (synchronized ? ", synchronized" : ""));
            Buffer before(Rect(0, 0, kWidth, kHeight));
            Buffer after(Rect(0, 0, kWidth, kHeight));
            m.before(before);
            m.after(after);
            EXPECT_EQ(find_row_scroll(before, after), m.scroll);

            TestBackend backend(kWidth, kHeight);
            Terminal term(backend);
            test::VtermScreen screen(kWidth, kHeight);
            const auto draw = [&](const Buffer& frame) {
                const auto paint = [&](Frame& f) {
                    f.buffer_mut() = frame;
                    f.set_cursor_position({7, kBand + 1});
                };
                synchronized ? term.draw_synchronized(paint) : term.draw(paint);
                return backend.take_bytes();
            };
            screen.feed(draw(before));
            const std::string bytes = draw(after);
            screen.feed(bytes);
            expect_shows(screen, after);
            EXPECT_EQ(screen.cursor_row(), kBand + 1);
            EXPECT_EQ(screen.cursor_col(), 7);
            if (m.scroll) {
                EXPECT_NE(bytes.find(row_scroll_sequence(*m.scroll)), std::string::npos);
                // Fewer bytes than writing the changed cells where they are.
                TestBackend plain(kWidth, kHeight);
                plain.draw(after.diff(before));
                EXPECT_LT(bytes.size(), plain.bytes().size());
            }
        }
    }
}

// Many frames through one terminal, the view scrolled up and down by different
// amounts and the composer's text changing meanwhile: what the terminal shows
// stays the frame meant after every one.
TEST(RowScroll, AScrolledViewStaysExactFrameAfterFrame) {
    TestBackend backend(kWidth, kHeight);
    Terminal term(backend);
    test::VtermScreen screen(kWidth, kHeight);
    int scrolls = 0;
    int frame = 0;
    for (const int first : {30, 28, 25, 26, 26, 19, 20, 33, 32, 31, 12, 13, 30}) {
        SCOPED_TRACE("frame " + std::to_string(frame) + " from line " + std::to_string(first));
        Buffer meant(Rect(0, 0, kWidth, kHeight));
        draw_screen(meant, first);
        meant.set_string(8, kBand + 1, std::string(static_cast<std::size_t>(frame++ % 5), 'x'), Style());
        term.draw_synchronized([&](Frame& f) { f.buffer_mut() = meant; });
        const std::string bytes = backend.take_bytes();
        scrolls += bytes.find("\x1b[r") != std::string::npos;
        screen.feed(bytes);
        expect_shows(screen, meant);
    }
    EXPECT_EQ(scrolls, 7) << "every move by fewer rows than the band";
}

TEST(RowScroll, SequenceAndShiftedBuffer) {
    EXPECT_EQ(row_scroll_sequence({0, 7, 2}), "\x1b[m\x1b[1;7r\x1b[2S\x1b[r");
    EXPECT_EQ(row_scroll_sequence({3, 40, -11}), "\x1b[m\x1b[4;40r\x1b[11T\x1b[r");
    struct Case {
        RowScroll scroll;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {{1, 4, 1}, {"a", "c", "d", "", "e"}},
        {{1, 4, 2}, {"a", "d", "", "", "e"}},
        {{1, 4, -1}, {"a", "", "b", "c", "e"}},
        {{0, 5, -4}, {"", "", "", "", "a"}},
    };
    for (const auto& c : cases) {
        Buffer b(Rect(0, 0, 3, 5));
        for (std::uint16_t y = 0; y < 5; ++y)
            b.set_string(0, y, std::string(1, "abcde"[y]), Style().with_bg(colors::Red));
        apply_row_scroll(b, c.scroll);
        for (std::uint16_t y = 0; y < 5; ++y) {
            const std::string want = c.rows[y].empty() ? " " : c.rows[y];
            EXPECT_EQ(b.cell(0, y)->symbol(), want) << "shift " << c.scroll.shift << " row " << y;
            EXPECT_EQ(b.cell(0, y)->bg, c.rows[y].empty() ? Color() : colors::Red) << "row " << y;
        }
    }
}

}  // namespace
}  // namespace qarv::tui
