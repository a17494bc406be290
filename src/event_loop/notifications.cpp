/*
 * Feeds queued server notifications into the application state and records the server's end. Each
 * notification goes through one lambda whose result decides whether draining may go on, and the
 * subagent list is settled once after the batch.
 */
#include "event_loop/notifications.hpp"

#include <string>

#include "event_loop/app.hpp"
#include "event_loop/event_handler.hpp"
#include "subagents/subagents.hpp"
#include "transcript/local.hpp"
#include "event_loop/view.hpp"

namespace qarv::event_loop::notifications {

void absorb_notification(app::App& app, server::process::Client& client, rt::Receiver<Notification>& rx,
                         Notification received, std::optional<Notification>& held) {
    auto offer = [&](Notification n) { held = event_handler::apply_notification(app, client, std::move(n)); };
    offer(std::move(received));
    // With kDrainLimit at 512, one call offers at most 513 notifications, counting `received`, so
    // a busy server can't keep the loop here.
    for (std::size_t i = 0; i < kDrainLimit && !held; ++i) {
        auto next = rx.try_recv();
        if (!next) break;
        offer(std::move(*next));
    }
    subagents::list::settle(app);
}

bool surface_server_close(app::App& app, bool closed) {
    app.session.server_close_surfaced = true;
    app.session.server_closed = true;
    if (!closed) return false;
    // Read before set_status, which replaces the Starting status this test needs.
    const bool during_startup = app.session.status.kind() == app::Status::Kind::Starting;
    app.set_status(app::Status::halted());
    app.session.startup_error =
        during_startup ? "the app server exited during startup" : "the app server exited unexpectedly";
    auto& transcript = app.view->transcript;
    transcript::local::add_notice(transcript, "rs-server-closed-" + std::to_string(transcript.revision()),
                                  "App server closed unexpectedly. Press Ctrl+C to exit.");
    return true;
}

}  // namespace qarv::event_loop::notifications
