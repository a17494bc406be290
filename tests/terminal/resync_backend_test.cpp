// Byte-exact output of the resync backend through Terminal.
#include "terminal/resync_backend.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "tui/backend.hpp"
#include "support/tui_buffer.hpp"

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
        auto pending = make_pending_resync();
        ResyncBackend backend(out, pending, [] { return Size{10, 2}; });
        std::string got = second_frame(backend, [&] { return out.take(); }, c.before, c.after);
        EXPECT_EQ(got, c.bytes) << c.name;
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
    for (const auto& [sym, want] : cases) EXPECT_EQ(needs_resync(sym), want) << sym;
}

}  // namespace
}  // namespace qarv::resync_backend
