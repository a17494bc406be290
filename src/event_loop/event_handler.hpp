// Applying start-up events and app-server notifications to the application state.
//
//   bool quit = event_handler::apply_startup_event(app, client, config_tx, std::move(event));
//   bool taken = event_handler::apply_notification(app, client, std::move(notification));
#pragma once

#include "rt/channel.hpp"
#include "server/process.hpp"
#include "startup/events.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::config_fields {
struct Loaded;
}

namespace qarv::event_handler {

// Applies one start-up event (never MissingKey, which the loop handles). True
// when the event asks the loop to quit.
//
// A trust prompt opens the trust dialog; until the dialog can answer, the
// folder is declined through the trust gate, the user is told so and the
// session halts: the folder is never trusted on the user's behalf.
bool apply_startup_event(app::App& app, server::process::Client& client,
                         rt::Sender<config_fields::Loaded>& config_tx, startup::StartupEvent event);

// Applies one notification, consuming it. False when it cannot be taken now
// (an approval callback while the approval backlog is full): the notification
// is then left as it was, to be offered again later.
//
// While the session is starting or halted only "error" and "warning" take
// effect. Entry and turn notifications whose "sessionId" is a string other
// than the attached session's id are dropped.
bool apply_notification(app::App& app, server::process::Client& client, server::process::Notification&& notification);

// "Resuming session…" as a local command result when the session is continued
// or resumed.
void announce_resume(app::App& app);

// The warning shown when the working directory is a dangerous place to run in.
void show_dangerous_directory_warning(app::App& app);

}  // namespace qarv::event_handler
