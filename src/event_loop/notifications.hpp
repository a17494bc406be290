// Taking app-server notifications into the application state, and telling the
// user when the app-server went away.
//
//   notifications::absorb_notification(app, client, rx, std::move(n), held);
//   bool shown = notifications::surface_server_close(app, closed);
#pragma once

#include <cstddef>
#include <optional>

#include "rt/channel.hpp"
#include "server/process.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::event_loop::notifications {

using server::process::Notification;

// How many further queued notifications one call takes without waiting.
inline constexpr std::size_t kDrainLimit = 512;

// Applies `received`, then up to kDrainLimit notifications already queued in
// `rx`, in order. A notification the dispatcher cannot take now goes into
// `held`, which ends the drain; the loop retries it when there is room.
void absorb_notification(app::App& app, server::process::Client& client, rt::Receiver<Notification>& rx,
                         Notification received, std::optional<Notification>& held);

// Records that the app-server's end was seen (whatever `closed` says). When
// `closed`, halts the session with the reason and adds the notice "App server
// closed unexpectedly. Press Ctrl+C to exit." to the transcript. True when the
// closure was shown.
bool surface_server_close(app::App& app, bool closed);

}  // namespace qarv::event_loop::notifications
