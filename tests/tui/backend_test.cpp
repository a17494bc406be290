// Byte-exact output of the ANSI backend and the resync backend through Terminal.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "event_loop/helpers.hpp"
#include "terminal/resync_backend.hpp"
#include "tui/backend.hpp"
#include "tui/diff_terminal.hpp"

namespace qarv::tui {
namespace {

using Paint = std::function<void(Buffer&)>;

Paint text(std::string s) {
    return [s](Buffer& b) { b.set_string(0, 0, s, Style()); };
}

// Draws `before`, then `after`, and returns the bytes of the second frame.
std::string second_frame(Backend& backend, std::function<std::string()> take, const Paint& before,
                         const Paint& after) {
    Terminal term(backend);
    term.draw([&](Frame& f) { before(f.buffer_mut()); });
    take();
    term.draw([&](Frame& f) { after(f.buffer_mut()); });
    return take();
}

struct ResyncCase {
    const char* name;
    Paint before;
    Paint after;
    std::string bytes;
};

TEST(ResyncBackend, FrameBytes) {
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
             b.cell(0, 0)->set_symbol("ab");
             b.cell(1, 0)->set_symbol("x");
         },
         "\x1b[1;1Habx\x1b[0m\x1b[?25l"},
        {"resync symbol as the last changed cell", text(""), text("a→"), "\x1b[1;1Ha→\x1b[0m\x1b[?25l"},
        {"non-adjacent changes get moves, adjacent ones none", text("abcdef"), text("aXcdYZ"),
         "\x1b[1;2HX\x1b[1;5HYZ\x1b[0m\x1b[?25l"},
        {"flagged symbol before a gap", text(""),
         [](Buffer& b) {
             b.set_string(0, 0, "→", Style());
             b.set_string(3, 0, "y", Style());
         },
         "\x1b[1;1H→\x1b[1;4Hy\x1b[0m\x1b[?25l"},
        {"an unchanged frame sends nothing", text("ab"), text("ab"), ""},
        {"an unchanged long cluster is not sent again", text("\U0001F468\u200D\U0001F469\u200D\U0001F467x"),
         text("\U0001F468\u200D\U0001F469\u200D\U0001F467y"), "\x1b[1;3Hy\x1b[0m\x1b[?25l"},
    };
    for (const auto& c : cases) {
        StringWriter out;
        auto pending = resync_backend::make_pending_resync();
        resync_backend::ResyncBackend backend(out, pending, [] { return Size{10, 2}; });
        std::string got = second_frame(backend, [&] { return out.take(); }, c.before, c.after);
        EXPECT_EQ(got, c.bytes) << c.name;
        EXPECT_FALSE(pending->has_value()) << c.name;
    }
}

TEST(ResyncBackend, PendingMoveGoesBeforeTheNextWrite) {
    StringWriter out;
    auto pending = resync_backend::make_pending_resync();
    resync_backend::ResyncWriter writer(out, pending);
    *pending = Position{4, 2};
    writer.write_all("\x1b[?25l");
    writer.write_all("z");
    EXPECT_EQ(out.bytes(), "\x1b[3;5H\x1b[?25lz");
    EXPECT_FALSE(pending->has_value());
}

TEST(ResyncBackend, NeedsResync) {
    const std::pair<const char*, bool> cases[] = {
        {"\u2610", true},  {"\U0001F600", true}, {"\u23A2", false}, {"\u23A3", false},
        {"a", false},      {"\u00E9", false},    {"e\u0301", true}, {"", false},
        {"\u2192", true},  {"\u2100", true},     {"\u20FF", false}, {"\u2500", false},
        {"\u25A0", true},  {"\u2BFF", true},     {"\u2C00", false}, {"\u754C", false},
        {"ab", false},
    };
    for (const auto& [sym, want] : cases) EXPECT_EQ(resync_backend::needs_resync(sym), want) << sym;
}

struct SgrCase {
    const char* name;
    Paint paint;
    std::string bytes;
};

TEST(AnsiBackend, StyleChangesOnlyWhereTheStyleChanges) {
    Style red_bold = Style().with_fg(colors::Red).add(Modifier::BOLD);
    const SgrCase cases[] = {
        {"same style across spans, then a new colour",
         [&](Buffer& b) {
             b.set_string(0, 0, "ab", red_bold);
             b.set_string(2, 0, "cd", red_bold);
             b.set_string(4, 0, "ef", Style().with_fg(colors::Blue).add(Modifier::BOLD));
         },
         "\x1b[1;1H\x1b[1;31mabcd\x1b[34mef\x1b[0m\x1b[?25l"},
        {"back to the default colour",
         [](Buffer& b) {
             b.set_string(0, 0, "a", Style().with_fg(colors::LightGreen));
             b.set_string(1, 0, "b", Style());
         },
         "\x1b[1;1H\x1b[92ma\x1b[39mb\x1b[0m\x1b[?25l"},
        {"bold dropped while dim stays",
         [](Buffer& b) {
             b.set_string(0, 0, "A", Style().add(Modifier::BOLD | Modifier::DIM));
             b.set_string(1, 0, "B", Style().add(Modifier::DIM));
         },
         "\x1b[1;1H\x1b[1;2mA\x1b[22;2mB\x1b[0m\x1b[?25l"},
        {"rgb, indexed and underline colours",
         [](Buffer& b) {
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
             b.set_string(1, 0, "q", Style().with_bg(colors::White));
         },
         "\x1b[1;1H\x1b[7;3mp\x1b[27;23;107mq\x1b[0m\x1b[?25l"},
    };
    for (const auto& c : cases) {
        TestBackend backend(8, 1);
        std::string got = second_frame(backend, [&] { return backend.take_bytes(); }, text(""), c.paint);
        EXPECT_EQ(got, c.bytes) << c.name;
    }
}

TEST(Terminal, CursorResizeAndClear) {
    TestBackend backend(4, 2);
    Terminal term(backend);
    term.draw([](Frame& f) {
        f.buffer_mut().set_string(0, 1, "ok", Style());
        f.set_cursor_position({2, 1});
    });
    EXPECT_EQ(backend.take_bytes(), "\x1b[2;1Hok\x1b[0m\x1b[?25h\x1b[2;3H");

    // A new size clears the screen and sends every non-blank cell again.
    backend.set_size(3, 1);
    term.draw([](Frame& f) { f.buffer_mut().set_string(0, 0, "ab", Style()); });
    EXPECT_EQ(backend.take_bytes(), "\x1b[2J\x1b[1;1Hab\x1b[0m\x1b[?25l");
    EXPECT_EQ(term.area(), Rect(0, 0, 3, 1));

    // clear() forgets the previous frame.
    term.clear();
    EXPECT_EQ(backend.take_bytes(), "\x1b[2J");
    term.draw([](Frame& f) { f.buffer_mut().set_string(0, 0, "ab", Style()); });
    EXPECT_EQ(backend.take_bytes(), "\x1b[1;1Hab\x1b[0m\x1b[?25l");
}

TEST(Terminal, SynchronizedUpdateWrapsTheFrame) {
    TestBackend backend(3, 1);
    Terminal term(backend);
    event_loop::helpers::draw_synchronized(term, [](Frame& f) { f.buffer_mut().set_string(0, 0, "x", Style()); });
    EXPECT_EQ(backend.take_bytes(), "\x1b[?2026h\x1b[1;1Hx\x1b[0m\x1b[?25l\x1b[?2026l");

    // A failing drawer fails before anything is written: no update is left open.
    EXPECT_THROW(event_loop::helpers::draw_synchronized(term, [](Frame&) { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    EXPECT_EQ(backend.take_bytes(), "");
    // The next frame is diffed against the last one drawn; the cursor state is
    // sent again after the failed frame.
    event_loop::helpers::draw_synchronized(term, [](Frame& f) { f.buffer_mut().set_string(0, 0, "y", Style()); });
    EXPECT_EQ(backend.take_bytes(), "\x1b[?2026h\x1b[1;1Hy\x1b[0m\x1b[?25l\x1b[?2026l");
}

TEST(Terminal, AFrameThatChangesNothingWritesNothing) {
    struct Step {
        const char* name;
        const char* text;
        std::optional<Position> cursor;
        const char* bytes;
    };
    const Step steps[] = {
        {"first frame", "ab", Position{1, 0}, "\x1b[?2026h\x1b[1;1Hab\x1b[0m\x1b[?25h\x1b[1;2H\x1b[?2026l"},
        {"same frame", "ab", Position{1, 0}, ""},
        {"cursor moved only", "ab", Position{2, 0}, "\x1b[?2026h\x1b[?25h\x1b[1;3H\x1b[?2026l"},
        {"one cell changed", "ac", Position{2, 0}, "\x1b[?2026h\x1b[1;2Hc\x1b[0m\x1b[?25h\x1b[1;3H\x1b[?2026l"},
        {"cursor hidden", "ac", std::nullopt, "\x1b[?2026h\x1b[?25l\x1b[?2026l"},
        {"still hidden", "ac", std::nullopt, ""},
    };
    TestBackend backend(4, 1);
    Terminal term(backend);
    for (const auto& step : steps) {
        term.draw_synchronized([&](Frame& f) {
            f.buffer_mut().set_string(0, 0, step.text, Style());
            if (step.cursor) f.set_cursor_position(*step.cursor);
        });
        EXPECT_EQ(backend.take_bytes(), step.bytes) << step.name;
    }
    // After a clear everything is sent again, the cursor too.
    term.clear();
    EXPECT_EQ(backend.take_bytes(), "\x1b[2J");
    term.draw([](Frame& f) { f.buffer_mut().set_string(0, 0, "ac", Style()); });
    EXPECT_EQ(backend.take_bytes(), "\x1b[1;1Hac\x1b[0m\x1b[?25l");
}

TEST(AnsiBackend, ClearSequences) {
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
