// The queue's notices in the loading row.
#pragma once

#include <string_view>

#include "event_loop/app.hpp"
#include "event_loop/overlays.hpp"

namespace qarv::message_queue::notice {

// Shows the text at severity 0; the view is copied into an owned string first.
inline void show(app::App& app, std::string_view text, std::uint64_t seconds) {
    ui::notice::show_with_severity(app.overlays->notice, std::string(text), seconds, 0);
}
// Works like show, but at severity 1.
inline void show_warning(app::App& app, std::string_view text, std::uint64_t seconds) {
    ui::notice::show_with_severity(app.overlays->notice, std::string(text), seconds, 1);
}
// No expiry.
inline void pin(app::App& app, std::string_view text) {
    // Assigns a whole Notice with nullopt for its expiry, so the text stays until something
    // overwrites it, as clear does.
    app.overlays->notice = ui::notice::Notice{std::string(text), std::nullopt, 0};
}
inline void clear(app::App& app) { app.overlays->notice = {}; }

}  // namespace qarv::message_queue::notice
