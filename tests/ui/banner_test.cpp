#include "ui/banner.hpp"

#include <gtest/gtest.h>

#include "ui/replay.hpp"
#include "support/env.hpp"
#include "support/tui_buffer.hpp"
#include "tui/widgets.hpp"
#include "ui/braille_renderer.hpp"
#include "ui/theme/theme.hpp"

namespace {

using namespace qarv;
using namespace std::chrono_literals;
using ui::banner::BannerConfig;
using ui::banner::petit_mewlo::PetitMewlo;

// Turns UTF-8 into code points. Bytes below 0x80 stand alone and any other lead byte is taken to
// start a three-byte sequence, so the input must hold nothing but ASCII and characters from U+0800
// to U+FFFF.
std::u32string decode(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += c;
            i += 1;
        } else {
            // Four bits come from the lead byte and six from each of the next two: E2 A1 A0 gives
            // 0x2000 + 0x840 + 0x20 = 0x2860.
            out += (char32_t{c & 0x0Fu} << 12) | (char32_t{static_cast<unsigned char>(s[i + 1]) & 0x3Fu} << 6) |
                   (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
            i += 3;
        }
    }
    return out;
}

TEST(Mascot, DefaultPictureAndBrailleDots) {
    PetitMewlo m(1);
    const std::u32string want =
        U"  \u2860\u28D2\u2804  \u2854\u2884\u2814\u2844\n"
        U" \u28B8\u2838\u28C0\u2854\u2889\u2831\u28C3\u2862\u28C2\u2863\n"
        U"  \u2809\u2812\u2823\u2824\u2835\u2824\u282C\u282E\u2806";
    EXPECT_EQ(decode(m.render()), want);
    // A 4 by 4 dot area is two cells. Dot (0,0) sets bit 0x01 and (1,3) bit 0x80, giving U+2881;
    // (9,9) and (-1,0) lie outside and are dropped. The cell without dots comes out as a space,
    // not as U+2800.
    EXPECT_EQ(decode(ui::braille_renderer::render_braille({{0, 0}, {1, 3}, {9, 9}, {-1, 0}}, 4, 4)), U"\u2881 ");
}

TEST(Mascot, CycleReturnsToTheFirstFrameAndRests) {
    PetitMewlo m(0x1234567);
    const auto start = m.dots();
    auto now = ui::banner::petit_mewlo::Clock::time_point{} + 1000s;
    // Frame 0 removes two dots, frame 1 restores them, frame 2 holds.
    EXPECT_TRUE(m.tick(now));
    EXPECT_FALSE(m.dots().count({16, 5}));
    EXPECT_FALSE(m.dots().count({18, 5}));
    EXPECT_TRUE(m.tick(now));
    EXPECT_EQ(m.dots(), start);
    EXPECT_FALSE(m.tick(now));
    // The three ticks above count towards the limit of 260, which stops the loop if no cycle ends
    // in a rest.
    std::size_t ticks = 3;
    // Run whole cycles, waiting out the rests, until one ends in a rest (a rest
    // begun at a hold frame lets the next cycle end pass without one).
    while (!(m.frame() == 0 && m.paused_until())) {
        if (m.paused_until()) {
            // A paused mascot must not move even one nanosecond early; time then jumps to the end
            // of the pause.
            EXPECT_FALSE(m.tick(*m.paused_until() - 1ns));
            now = *m.paused_until();
        }
        m.tick(now);
        if (m.frame() == 0) {
            EXPECT_EQ(m.dots(), start);
        }
        ++ticks;
        ASSERT_LT(ticks, 26u * 10);
    }
    // The rest began at the tick made with this now, so the difference is its full length. With at
    // least 5s of rest, a tick 4s later must leave the frame alone.
    auto rest = *m.paused_until() - now;
    EXPECT_GE(rest, 5s);
    EXPECT_LE(rest, 20s);
    auto frame = m.frame();
    EXPECT_FALSE(m.tick(now + 4s));
    EXPECT_EQ(m.frame(), frame);
}

TEST(Banner, MetaCounts) {
    struct Case {
        BannerConfig c;
        const char* want;
    };
    auto cfg = [](std::uint64_t models, std::uint64_t cc, std::uint64_t ct, std::uint64_t me, std::uint64_t mt,
                  std::uint64_t skills, std::uint64_t hooks) {
        BannerConfig c;
        c.models_count = models;
        c.connectors_connected = cc;
        c.connectors_total = ct;
        c.mcp_servers_enabled = me;
        c.mcp_servers_total = mt;
        c.skills_count = skills;
        c.hooks_count = hooks;
        return c;
    };
    // No models means an empty text whatever else is set. A pair prints as one number when its
    // parts are equal, else as a fraction, even 5/1, and the noun follows the total. Zero skills
    // are printed, zero hooks are left out.
    const Case cases[] = {
        {cfg(0, 2, 5, 3, 3, 1, 1), ""},
        {cfg(1, 2, 5, 3, 3, 0, 0), "1 model · 2/5 connectors · 3 MCP servers · 0 skills"},
        {cfg(1, 2, 5, 3, 3, 0, 1), "1 model · 2/5 connectors · 3 MCP servers · 0 skills · 1 hook"},
        {cfg(2, 1, 1, 0, 1, 1, 2), "2 models · 1 connector · 0/1 MCP server · 1 skill · 2 hooks"},
        {cfg(1, 5, 1, 0, 0, 0, 0), "1 model · 5/1 connector · 0 MCP servers · 0 skills"},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::banner::meta_counts(c.c), c.want);
}

std::vector<std::string> render(const std::vector<tui::Line>& lines, std::uint16_t width) {
    // Four spare rows leave room for wrapping: the ten banner lines below need 13 rows at width
    // 25.
    tui::Buffer buf(tui::Rect(0, 0, width, static_cast<std::uint16_t>(lines.size() + 4)));
    tui::Paragraph(tui::Text(lines)).wrap(tui::Wrap{}).render(buf.area(), buf);
    auto rows = test::rows_text(buf);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

TEST(Banner, SnapshotsAtTwoWidths) {
    ui::theme::registry::set_active_index(11);
    ui::banner::Banner banner;
    BannerConfig c;
    c.server_version = "2.26.0";
    c.active_model = "orbit-large";
    c.models_count = 3;
    c.connectors_total = 2;
    c.connectors_connected = 2;
    c.skills_count = 4;
    banner.set_account(std::string("Team"), std::string("Good morning, Ada"));
    c.show_tui_hint = false;
    auto lines = banner.view(c);
    // The expected art is drawn from the banner's own frame, so the snapshots pin its place and
    // not its dots.
    auto art = test::rows_text([&] {
        tui::Buffer b(tui::Rect(0, 0, 11, 3));
        tui::Paragraph(tui::Text::raw(banner.chat_frame())).render(b.area(), b);
        return b;
    }());

    const std::vector<std::string> wide = {
        "",
        art[0],
        art[1],
        art[2],
        "",
        "Zorvane Qarv v2.26.0 · orbit-large · Team",
        "3 models · 2 connectors · 0 MCP servers · 4 skills",
        "Type /help for more information",
        "",
        "Good morning, Ada",
    };
    EXPECT_EQ(render(lines, 60), wide);
    const std::vector<std::string> narrow = {
        "",
        art[0],
        art[1],
        art[2],
        "",
        "Zorvane Qarv v2.26.0 ·",
        "orbit-large · Team",
        "3 models · 2 connectors ·",
        "0 MCP servers · 4 skills",
        "Type /help for more",
        "information",
        "",
        "Good morning, Ada",
    };
    EXPECT_EQ(render(lines, 25), narrow);
    EXPECT_EQ(lines[5].spans[0].style.fg, tui::Color::hex(0xff8205));
    EXPECT_EQ(lines[7].spans[1].style.fg, ui::theme::secondary());

    // The preview notice shows outside replay, and in replay only on request.
    ui::banner::Banner plain;
    BannerConfig none;
    none.show_tui_hint = ui::replay::show_tui_hint(test::fake_env({}));
    auto normal = plain.view(none);
    ASSERT_EQ(normal.size(), 10u);
    EXPECT_EQ(normal[5].text(), "Zorvane Qarv v · ");
    EXPECT_EQ(normal[6].text(), "");
    EXPECT_EQ(normal[9].text(), ui::banner::kPreviewNotice);
    none.show_tui_hint = ui::replay::show_tui_hint(test::fake_env({{"QARV_REPLAY_FIXTURE", "x"}}));
    EXPECT_EQ(plain.view(none).size(), 8u);
    none.show_tui_hint =
        ui::replay::show_tui_hint(test::fake_env({{"QARV_REPLAY_FIXTURE", ""}, {"QARV_TEST_SHOW_TUI_HINT", ""}}));
    EXPECT_EQ(plain.view(none).size(), 10u);
}

// Texts from the app-server as long as a megabyte: each is cut with "…" to
// the banner's field width before the line is built, so the title line is a
// few rows at any width and costs no more to measure than a short one.
TEST(Banner, LongFieldsAreCut) {
    const std::string mb(1 << 20, 'N');
    const std::string cut = std::string(ui::banner::kFieldColumns - 1, 'N') + "…";
    ui::banner::Banner banner;
    banner.set_account(mb, mb);
    BannerConfig c;
    c.server_version = mb;
    // The cut falls inside the first run of N, so the bracketed part does not show.
    c.active_model = mb + "[" + mb + "]";
    c.show_tui_hint = false;
    const auto lines = banner.view(c);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[5].spans[2].content, "v" + cut + " · " + cut + " · " + cut);
    EXPECT_EQ(lines[9].text(), cut);
    EXPECT_EQ(ui::banner::shown_field("orbit-large[high]"), "orbit-large[high]");
}

}  // namespace
