#include "event_loop/event_handler.hpp"

#include <chrono>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "event_loop/app.hpp"
#include "observability/log.hpp"
#include "server/record.hpp"
#include "server/types.hpp"
#include "transcript/local.hpp"
#include "startup/trust_folders.hpp"
#include "utils/paths.hpp"
#include "utils/startup_cache.hpp"

namespace qarv::event_handler {

namespace {

using observability::Level;
using server::json::Json;
using server::process::Notification;
using startup::StartupEvent;

constexpr std::string_view kTarget = "qarv_rs::event_handler";
constexpr std::uint64_t kNotificationToastSeconds = 5;
constexpr std::uint64_t kStartupErrorToastSeconds = 5;

// "rs-" and the current time in nanoseconds, lower-case hexadecimal.
std::string local_message_id() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    return fmt::format("rs-{:x}", static_cast<std::uint64_t>(nanos < 0 ? 0 : nanos));
}

const std::string* text_at(const Json& params, const char* pointer) {
    if (!params.is_object()) return nullptr;
    const Json::json_pointer ptr(pointer);
    if (!params.contains(ptr)) return nullptr;
    const Json& v = params.at(ptr);
    return v.is_string() ? v.get_ptr<const std::string*>() : nullptr;
}

// The session start-up could not complete: halt with the reason and show it.
void halt_with(app::App& app, std::string text) {
    app.set_status(app::Status::halted());
    app.session.startup_error = text;
    app.show_toast(std::move(text), app::ToastLevel::Error, kStartupErrorToastSeconds);
}

void apply_ready(app::App& app, startup::Ready ready) {
    app.startup_config = std::move(ready.startup_config);
    // The next start draws its first frame from this snapshot; the file is
    // rewritten only when something but its time stamp changed.
    if (auto written = utils::startup_cache::StartupConfig::update_cache(app.startup_config); !written) {
        observability::log(Level::Warn, kTarget, "start-up configuration not cached", {{"err", written.error().full()}});
    }
    auto state = server::record::decode<server::types::PublicSessionState>(ready.state);
    if (!state) {
        observability::log(Level::Warn, kTarget, "ready state not decodable", {{"err", state.error().message}});
    } else if (state->history) {
        app.view.transcript.load_snapshot(*state);
    }
    app.set_status(app::Status::idle());
}

// Entry and turn notifications of another session are not ours to show.
bool for_other_session(const app::App& app, const Notification& n) {
    static constexpr std::string_view kSessionScoped[] = {
        "history/entryAdded",   "history/entryUpdated", "turn/started",  "turn/completed",
        "turn/queueUpdated",    "session/statsUpdated", "session/snapshot", "session/childSessionUpdated"};
    bool scoped = false;
    for (auto m : kSessionScoped) scoped = scoped || n.method == m;
    if (!scoped) return false;
    const std::string* id = text_at(n.params, "/sessionId");
    return id != nullptr && app.session.id != *id;
}

}  // namespace

bool apply_startup_event(app::App& app, server::process::Client& client,
                         rt::Sender<config_fields::Loaded>& /*config_tx*/, StartupEvent event) {
    return std::visit(
        [&](auto& ev) -> bool {
            using T = std::decay_t<decltype(ev)>;
            if constexpr (std::is_same_v<T, StartupEvent::TrustPrompt>) {
                trust_folders::open(app, std::move(*ev.details));
                // The trust dialog cannot take an answer yet; the one safe answer is no.
                trust_folders::decide(app, "decline");
                halt_with(app, "This folder was not trusted: the workspace-trust question cannot be answered yet.");
            } else if constexpr (std::is_same_v<T, StartupEvent::SessionId>) {
                client.set_active_session(ev.id);
                app.set_session_id(std::move(ev.id));
            } else if constexpr (std::is_same_v<T, StartupEvent::Config>) {
                app.startup_config = std::move(*ev.config);
            } else if constexpr (std::is_same_v<T, StartupEvent::Ready>) {
                apply_ready(app, std::move(*ev.ready));
            } else if constexpr (std::is_same_v<T, StartupEvent::Failed>) {
                halt_with(app, std::move(ev.text));
            } else if constexpr (std::is_same_v<T, StartupEvent::ConfigError>) {
                halt_with(app, std::move(ev.message));
            } else if constexpr (std::is_same_v<T, StartupEvent::MissingKey>) {
                observability::log(Level::Debug, kTarget, "missing key reached the start-up handler", {});
            }
            // SessionsListed fills the resume picker, which does not wait for lists yet.
            return false;
        },
        event.kind);
}

bool apply_notification(app::App& app, server::process::Client& /*client*/, Notification&& n) {
    const auto kind = app.session.status.kind();
    const bool gated = kind == app::Status::Kind::Starting || kind == app::Status::Kind::Halted;

    if (n.method == "callback/call") {
        const std::string* cb = text_at(n.params, "/callback/detail/kind");
        if (cb != nullptr && *cb == "approval") {
            if (!app.approval.has_capacity()) return false;
            app.approval.waiting.push_back(std::move(n.params));
            return true;
        }
        observability::log(Level::Debug, kTarget, "callback not handled", {{"kind", cb ? *cb : std::string()}});
        return true;
    }
    if (n.method == "error" || n.method == "warning") {
        const bool error = n.method == "error";
        if (const std::string* text = text_at(n.params, error ? "/error/message" : "/warning/message"))
            app.show_toast(*text, error ? app::ToastLevel::Error : app::ToastLevel::Warning,
                           kNotificationToastSeconds);
        return true;
    }
    if (gated || for_other_session(app, n)) return true;

    if (n.method == "history/entryAdded") {
        app.view.transcript.add(n.params);
    } else if (n.method == "history/entryUpdated") {
        app.view.transcript.update(n.params);
    } else if (n.method == "turn/started") {
        app.set_status(app::Status::busy(app::Clock::now()));
    } else if (n.method == "turn/completed") {
        app.set_status(app::Status::idle());
    }
    return true;
}

void announce_resume(app::App& app) {
    const auto& choice = app.resume.choice;
    if (!std::holds_alternative<cli::StartupResume::Continue>(choice) &&
        !std::holds_alternative<cli::StartupResume::Resume>(choice))
        return;
    transcript::local::add_command_result(app.view.transcript, local_message_id(), "Resuming session…");
}

void show_dangerous_directory_warning(app::App& app) {
    auto reason = utils::paths::dangerous_directory_reason();
    if (!reason) return;
    transcript::local::add_warning(app.view.transcript, local_message_id(),
                                   fmt::format("⚠ WARNING: {}\n\nRunning in this location is not recommended.", *reason));
}

}  // namespace qarv::event_handler
