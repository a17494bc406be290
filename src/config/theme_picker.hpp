// The colour-theme picker. Moving the selection previews a theme after a short
// pause (the preview deadline); the picker's request tasks report through the
// channel below. The screen itself is not built yet: results are dropped.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string_view>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "ui/theme.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::server::process {
class Client;
}

namespace qarv::theme_picker {

using Instant = std::chrono::steady_clock::time_point;

struct Event {
    rt::InFlight::Guard guard;
};

struct ThemePicker {
    std::optional<rt::Sender<Event>> sender;
    // When the theme under the selection is to be previewed.
    std::optional<Instant> preview_deadline;
};

// The theme choices: "auto" (the theme detected at start-up), then every
// registered theme in registry order, the light ones first.
const std::array<std::string_view, 1 + ui::theme::kThemeCount>& options();

// Applies one result; releases the task's in-flight count.
void apply_event(app::App& app, Event event);
// The preview deadline passed: clears it.
void preview(app::App& app);

// Opens it from its slash command. Not built yet: the notice says so.
void open(app::App& app, server::process::Client& client);

}  // namespace qarv::theme_picker
