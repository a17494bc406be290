// The colour-theme picker: "auto" and the registered themes. Moving the
// selection previews the highlighted theme on the whole screen 100 ms after
// the last step (the preview deadline); Enter keeps it and writes "/theme",
// Esc goes back to the theme active when the picker opened.
//
//   theme_picker::open(app, client);         // from "/theme"
//   theme_picker::navigate(app, true);       // a step: the deadline moves
//   theme_picker::preview(app);              // the deadline passed
//   input::select_theme(app, client);        // Enter: config/write
//
// Keys and the write task are in config/picker_input.hpp, the drawing in
// ui/theme_picker.hpp.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::server::process {
class Client;
}

namespace qarv::theme_picker {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kOptionCount = 1 + ui::theme::kThemeCount;

// The write task's outcome: the theme now configured, or nothing when the
// write failed.
struct Event {
    rt::InFlight::Guard guard;
    std::optional<std::string> theme;
};

struct ThemePicker {
    std::size_t selected = 0;        // the highlighted row
    std::size_t scroll = 0;          // the first row in view
    std::size_t index_at_open = 0;   // the configured theme's row: it carries the marker
    std::size_t active_at_open = 0;  // the registry's active index at open; Esc restores it
    // When the theme under the selection is to be previewed.
    std::optional<Instant> preview_deadline;
    bool open = false;
    bool manual_scroll = false;  // the scrollbar moved the view; it no longer follows `selected`
    std::optional<rt::Sender<Event>> sender;
    std::function<Instant()> clock = [] { return std::chrono::steady_clock::now(); };
};

// The theme choices: "auto" (the theme detected at start-up), then every
// registered theme in registry order, the light ones first.
const std::array<std::string_view, kOptionCount>& options();
// The option under the selection.
std::string_view selected_name(const ThemePicker& picker);

// Applies the write's outcome: a name becomes the active and the configured
// theme; nothing brings the configured theme back. Releases the task's
// in-flight count.
void apply_event(app::App& app, Event event);

// Opens it on the configured theme's row; the active theme stays.
void open(app::App& app, server::process::Client& client);
// One row up or down, stopping at the ends; the preview waits 100 ms for the next step.
void navigate(app::App& app, bool down);
// Shows the highlighted theme now (the configured theme does not change).
void preview(app::App& app);
// Closes it and goes back to the theme active at open.
void cancel(app::App& app);

}  // namespace qarv::theme_picker
