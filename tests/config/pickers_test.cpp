/*
 * Checks the order of the theme list and what model_picker::apply_event does to the App, using
 * events built by hand so that no connection or running task is needed.
 */
#include <gtest/gtest.h>

#include "config/model_picker.hpp"
#include "config/theme_picker.hpp"
#include "event_loop/app.hpp"
#include "event_loop/overlays.hpp"

namespace qarv {
namespace {

using server::json::Json;

TEST(ThemePickerOptions, AutoThenTheRegistryLightThemesFirst) {
    const std::vector<std::string_view> expected = {
        "auto",          "ansi-light",        "atom-one-light",       "catppuccin-latte", "rose-pine-dawn",
        "solarized-light", "textual-light",   "ansi-dark",            "atom-one-dark",    "catppuccin-frappe",
        "catppuccin-macchiato", "catppuccin-mocha", "dracula",        "flexoki",          "gruvbox",
        "monokai",       "nord",              "rose-pine",            "rose-pine-moon",   "solarized-dark",
        "textual-dark",  "tokyo-night"};
    const auto& options = theme_picker::options();
    // A theme's place in this list is its row in the picker, with "auto" at 0 and "nord" at 16.
    // Other tests use such rows as plain numbers, so a new theme shifts them.
    EXPECT_EQ(std::vector<std::string_view>(options.begin(), options.end()), expected);
}

// Each outcome is applied on the loop and settles its task's in-flight count.
TEST(ModelPickerEvent, OutcomesApplyAndSettleTheCount) {
    app::App app;
    Json runtime = Json::parse(R"({"runtime":{"config":{"theme":"nord"}}})");

    // enter() counts a task as if one had started, and its result travels inside the event, so
    // applying the event brings the count back to zero.
    model_picker::apply_event(app, {app.in_flight.enter(), model_picker::Updated{runtime}});
    EXPECT_EQ(app.runtime, runtime);
    EXPECT_EQ(app.in_flight.count(), 0u);

    model_picker::apply_event(app, {app.in_flight.enter(), model_picker::Failed{"Failed to save /x: boom"}});
    ASSERT_EQ(app.overlays->toasts.toasts().size(), 1u);
    // back() needs a non-empty list, which the ASSERT above guarantees.
    const auto& toast = app.overlays->toasts.toasts().back();
    EXPECT_EQ(toast.text, "Failed to save /x: boom");
    EXPECT_EQ(toast.level, app::ToastLevel::Error);
    EXPECT_EQ(toast.lifetime, std::chrono::seconds(5));
    EXPECT_EQ(app.runtime, runtime);  // a failure changes nothing else
    EXPECT_EQ(app.in_flight.count(), 0u);
}

}  // namespace
}  // namespace qarv
