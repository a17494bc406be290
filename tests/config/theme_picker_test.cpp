/*
 * Follows the theme picker from open through delayed previews to cancel or select, and then
 * through the outcome of the write. Three things move separately: the selected row, the active
 * theme in the global registry, and the configured theme in startup_config. A preview changes the
 * active theme alone, so cancelling or a failed write has to put it back. Time comes from a clock
 * the test advances, and previews run when the test calls them.
 */
#include <gtest/gtest.h>

#include "config/picker_fakes.hpp"
#include "event_loop/app.hpp"
#include "config/theme_picker.hpp"
#include "utils/startup_cache.hpp"

namespace qarv::config::testing {
namespace {

using namespace std::chrono_literals;

// An App whose theme picker reads a clock the test moves.
struct ThemeClockFakes : PickerFakes {
    explicit ThemeClockFakes(bool with_session = true) : PickerFakes(with_session) {
        // The lambda keeps a pointer to this object and reads `now` at each call, so advancing the
        // field moves the picker's time. A copy of the fakes would still read the original's
        // clock.
        app.theme_picker->clock = [this] { return now; };
    }
    theme_picker::Instant now = theme_picker::Instant{} + 100s;
};

// Gives a registry index, which is not a picker row, since the picker puts "auto" in front. The
// name must be registered, because the result is dereferenced unchecked.
std::size_t theme_registry_index(std::string_view name) { return *ui::theme::registry::index_of(name); }

TEST(ThemePickerOpen, OnTheConfiguredThemeElseAuto) {
    ThemeClockFakes f;
    f.app.startup_config->theme = "nord";
    theme_picker::open(f.app, *f.client);
    EXPECT_EQ(f.app.theme_picker->selected, 16u);
    EXPECT_EQ(f.app.theme_picker->index_at_open, 16u);
    f.app.startup_config->theme = "no-such-theme";
    theme_picker::open(f.app, *f.client);
    EXPECT_EQ(f.app.theme_picker->selected, 0u);
    // index_at_open is a picker row like `selected`. An unknown name falls back to row 0 and
    // replaces the 16 from the first open.
    EXPECT_EQ(f.app.theme_picker->index_at_open, 0u);
}

// Steps closer than 100 ms preview once, 100 ms after the last; the ends stop
// the selection but still move the deadline.
TEST(ThemePickerNavigate, PreviewsOnceAfterTheLastStep) {
    ThemeClockFakes f;
    // "nord" is active while "auto" is configured, so an early preview of a light row would show
    // up in the registry.
    ui::theme::registry::set_active_index(theme_registry_index("nord"));
    f.app.startup_config->theme = "auto";
    theme_picker::open(f.app, *f.client);
    auto& p = *f.app.theme_picker;
    input::handle_theme_key(f.app, *f.client, picker_press(tui::KeyCode::Type::Up));
    EXPECT_EQ(p.selected, 0u);
    EXPECT_EQ(p.preview_deadline, f.now + 100ms);
    input::handle_theme_key(f.app, *f.client, picker_char(U'j'));
    // Counted from the start, the first two keys set the deadline to 100 ms; the third comes at 50
    // ms and moves it to 150 ms.
    f.now += 50ms;
    input::handle_theme_key(f.app, *f.client, picker_press(tui::KeyCode::Type::Down));
    EXPECT_EQ(p.selected, 2u);
    EXPECT_EQ(p.preview_deadline, f.now + 100ms);
    // Nothing was previewed in between.
    EXPECT_EQ(ui::theme::registry::active_index(), theme_registry_index("nord"));
    // Runs at 50 ms, before the deadline, and still applies row 2. preview does not check the time
    // itself, so its caller has to wait for the deadline.
    theme_picker::preview(f.app);
    EXPECT_EQ(ui::theme::registry::active_index(), theme_registry_index("atom-one-light"));
    EXPECT_FALSE(p.preview_deadline);

    p.selected = theme_picker::kOptionCount - 1;
    input::handle_theme_key(f.app, *f.client, picker_press(tui::KeyCode::Type::Down));
    EXPECT_EQ(p.selected, theme_picker::kOptionCount - 1);
    EXPECT_TRUE(p.preview_deadline);
}

// Esc restores the index active at open, also the detected one behind "auto".
TEST(ThemePickerCancel, RestoresTheThemeActiveAtOpen) {
    ThemeClockFakes f;
    const auto detected = ui::theme::registry::resolve("auto");
    ASSERT_TRUE(detected);
    ui::theme::registry::set_active_index(*detected);
    f.app.startup_config->theme = "auto";
    theme_picker::open(f.app, *f.client);
    for (int i = 0; i < 3; ++i) {
        input::handle_theme_key(f.app, *f.client, picker_press(tui::KeyCode::Type::Down));
        // Each step is previewed, so the active theme really leaves the detected one and Esc has
        // something to restore.
        theme_picker::preview(f.app);
    }
    EXPECT_NE(ui::theme::registry::active_index(), *detected);
    input::handle_theme_key(f.app, *f.client, picker_press(tui::KeyCode::Type::Esc));
    EXPECT_FALSE(f.app.theme_picker->open);
    EXPECT_EQ(ui::theme::registry::active_index(), *detected);
    // A deadline left behind could start a preview after the picker closed and undo the restore.
    EXPECT_FALSE(f.app.theme_picker->preview_deadline);
    EXPECT_TRUE(f.sent().empty());
}

TEST(ThemePickerSelect, EnterOnAutoWritesAuto) {
    ThemeClockFakes f;
    f.app.startup_config->theme = "auto";
    theme_picker::open(f.app, *f.client);
    input::handle_theme_key(f.app, *f.client, picker_press(tui::KeyCode::Type::Enter));
    EXPECT_FALSE(f.app.theme_picker->open);
    // The registry gets the theme that "auto" resolves to, while the write below carries the word
    // "auto" itself and not the resolved name.
    EXPECT_EQ(ui::theme::registry::active_index(), *ui::theme::registry::resolve("auto"));
    const auto* write = f.last("config/write");
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(write->params["ops"][0].dump(), R"({"op":"set","path":"/theme","value":"auto","targetLayer":null})");
    EXPECT_EQ(write->params["reason"], "app-server config update");
}

// Without a session Enter is Esc.
TEST(ThemePickerSelect, WithoutASessionRestoresAndWritesNothing) {
    ThemeClockFakes f(false);
    const std::size_t before = ui::theme::registry::active_index();
    theme_picker::open(f.app, *f.client);
    input::handle_theme_key(f.app, *f.client, picker_press(tui::KeyCode::Type::Down));
    // Makes the previewed theme active first; otherwise the check against `before` would pass
    // without any restore.
    theme_picker::preview(f.app);
    input::select_theme(f.app, *f.client);
    EXPECT_FALSE(f.app.theme_picker->open);
    EXPECT_EQ(ui::theme::registry::active_index(), before);
    EXPECT_TRUE(f.sent().empty());
}

struct ThemeReplyCase {
    const char* name;
    std::optional<Json> reply;  // none: the write fails
    std::string configured;     // the configured theme afterwards
    std::string_view active;    // the active theme afterwards
};

// The reply has the last word when it names a theme: ansi-light is chosen, yet a reply with
// dracula makes dracula both configured and active.
TEST(ThemePickerTask, TheOutcomeOfTheWrite) {
    const std::vector<ThemeReplyCase> cases = {
        {"the reply names the theme", Json::parse(R"({"runtime":{"config":{"theme":"dracula"}}})"), "dracula",
         "dracula"},
        {"a landed write without the theme keeps the chosen one", Json::parse(R"({"ok":true})"), "ansi-light",
         "ansi-light"},
        {"a failed write shows the configured theme again", std::nullopt, "nord", "nord"},
    };
    for (const auto& c : cases) {
        ThemeClockFakes f;
        f.app.startup_config->theme = "nord";
        ui::theme::set_active("nord");
        theme_picker::open(f.app, *f.client);
        // Setting the row directly skips the keys and their preview, so the active theme checked
        // below is the work of select_theme, ahead of any reply.
        f.app.theme_picker->selected = 1;  // ansi-light
        input::select_theme(f.app, *f.client);
        EXPECT_EQ(ui::theme::registry::active_index(), theme_registry_index("ansi-light")) << c.name;
        if (c.reply) {
            f.reply("config/write", *c.reply);
        } else {
            f.fail("config/write", -32000, "no");
        }
        auto ev = f.take(f.theme_events);
        ASSERT_TRUE(ev) << c.name;
        theme_picker::apply_event(f.app, std::move(*ev));
        // The configured and active themes must agree after each outcome. On failure both are
        // "nord", so the early switch to ansi-light is undone.
        EXPECT_EQ(f.app.startup_config->theme, c.configured) << c.name;
        EXPECT_EQ(ui::theme::registry::active().name, c.active) << c.name;
        EXPECT_EQ(f.app.in_flight.count(), 0u) << c.name;
    }
}

}  // namespace
}  // namespace qarv::config::testing
