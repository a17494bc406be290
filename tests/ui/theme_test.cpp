/*
 * Checks the colours derived from the active theme, the name lookup in the registry, and the
 * choice between a configured and a detected theme. The active theme is one shared setting that
 * the accessors read without arguments, so a check first activates the theme it needs, and the
 * setting outlives the test that made it.
 */
#include "ui/theme/theme.hpp"

#include <gtest/gtest.h>

#include "observability/logging.hpp"

namespace {

using namespace qarv;
using tui::Color;
using tui::Modifier;
namespace theme = ui::theme;
namespace registry = ui::theme::registry;

// An unknown name fails the test, but ASSERT_TRUE returns only from this helper: the caller goes
// on with the earlier theme still active.
void activate(std::string_view name) {
    auto i = registry::index_of(name);
    ASSERT_TRUE(i.has_value()) << name;
    registry::set_active_index(*i);
}

TEST(Theme, DerivedColoursOnRgbThemes) {
    struct Case {
        const char* theme;
        Color (*accessor)();
        Color want;
    };
    // First case, red channel: 0x28 is 40, and 40 + 0.6 × (255 − 40) = 169, or 0xa9. Blue is 54 +
    // 0.6 × 201 = 174.6, cut to 174, or 0xae; rounding would give 0xaf.
    const Case cases[] = {
        // 282a36 moved 60 % toward white, truncated per channel.
        {"dracula", theme::muted, Color::hex(0xa9a9ae)},
        {"dracula", theme::text_muted, Color::hex(0xffffff)},
        // bd93f9 moved 34 % toward white.
        {"dracula", theme::text_primary, Color::hex(0xd3b7fb)},
        // 4078f2 moved 34 % toward black on a light theme.
        {"atom-one-light", theme::text_primary, Color::hex(0x2a4f9f)},
        {"atom-one-light", theme::text_muted, Color::hex(0x000000)},
    };
    for (const auto& c : cases) {
        activate(c.theme);
        EXPECT_EQ(c.accessor(), c.want) << c.theme;
    }
}

TEST(Theme, MutedStyleFollowsTheMode) {
    activate("dracula");
    auto rgb = theme::muted_style();
    EXPECT_EQ(rgb.fg, Color::hex(0xa9a9ae));
    // The RGB colour is already muted by blending, so DIM is taken off rather than added; ansi
    // mode has no blending and relies on DIM.
    EXPECT_TRUE(rgb.sub_modifier.contains(Modifier::DIM));
    EXPECT_FALSE(rgb.add_modifier.contains(Modifier::DIM));

    activate("ansi-light");
    EXPECT_TRUE(theme::is_ansi());
    EXPECT_EQ(theme::text_muted(), Color::reset());
    auto ansi = theme::muted_style();
    EXPECT_EQ(ansi.fg, Color::reset());
    EXPECT_TRUE(ansi.add_modifier.contains(Modifier::DIM));
    // Blending does nothing in ansi mode.
    EXPECT_EQ(theme::blend(tui::colors::Red, Color::hex(0xffffff), 0.5f), tui::colors::Red);
    EXPECT_FALSE(theme::md_widget_fence_bg().has_value());
}

TEST(Theme, CursorLineBackgroundDiffersOnlyOnTextualDark) {
    for (std::size_t i = 0; i < ui::theme::kThemeCount; ++i) {
        registry::set_active_index(i);
        bool differs = theme::input_cursor_line_bg() != theme::background();
        EXPECT_EQ(differs, registry::active().name == "textual-dark") << registry::active().name;
    }
    activate("textual-dark");
    EXPECT_EQ(theme::input_cursor_line_bg(), Color::hex(0x1b1b1b));
}

TEST(Theme, NamesResolveExactlyAndUnknownFallsBackToDetected) {
    EXPECT_EQ(registry::index_of("tokyo-night"), 20u);
    EXPECT_EQ(registry::index_of("Dracula"), std::nullopt);

    // Indices beyond the table are ignored.
    activate("nord");
    // tokyo-night at 20 is the last entry, which makes 21 the first index out of range.
    registry::set_active_index(21);
    EXPECT_EQ(registry::active().name, "nord");

    // "auto" hands the choice to the second argument, the detected name.
    theme::prepare_active("auto", "ansi-light");
    EXPECT_EQ(registry::active().name, "ansi-light");

    {
        observability::logging::Capture capture;
        // Lookup is case-sensitive, so "Dracula" counts as unknown and the detected name wins,
        // with a warning that carries the rejected name in its body.
        theme::prepare_active("Dracula", "ansi-dark");
        EXPECT_EQ(registry::active().name, "ansi-dark");
        auto recs = capture.records("qarv_rs::ui::theme");
        ASSERT_FALSE(recs.empty());
        EXPECT_EQ(recs.back().level, observability::Level::Warn);
        EXPECT_EQ(recs.back().message, "unknown theme; falling back to auto");
        EXPECT_NE(recs.back().body.find("Dracula"), std::string::npos);
    }

    // An unknown detected name leaves the detected theme as it was.
    theme::prepare_active("auto", "no-such-theme");
    EXPECT_EQ(registry::active().name, "ansi-dark");
    activate("dracula");
}

}  // namespace
