/*
 * Runs the voice settings dialog and saves its result. open copies the current settings into
 * drafts, handle_key edits only the drafts, and close turns the changed rows into config ops and
 * spawns the save. The save task delivers an Error or VoiceSaved event with the guard inside, and
 * apply_saved works from the server's reply. The enabled state taken when the save starts is
 * carried along, so the telemetry and the transcript message compare the reply with the same
 * earlier value.
 */
#include "config/voice_app.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "commands/event/event.hpp"
#include "common/message_id.hpp"
#include "rt/deliver.hpp"
#include "config/config_write.hpp"
#include "event_loop/app.hpp"
#include "event_loop/event_handler.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "server/types_params.hpp"
#include "startup/reads.hpp"
#include "transcript/local.hpp"
#include "utils/startup_cache.hpp"
#include "event_loop/view.hpp"
#include "event_loop/voice_state.hpp"

namespace qarv::voice_app {

namespace {

using server::json::Json;
namespace ev = commands::event;

// Shift is left out, so shifted keys still reach the dialog.
constexpr std::uint8_t kVoiceAppBlockingMods = tui::mods::kControl | tui::mods::kAlt | tui::mods::kSuper;

// Gives three answers: true, false, or nothing when the value is missing or not a boolean. Callers
// take nothing as no news and leave the flag and the messages alone.
std::optional<bool> voice_app_flag(const Json& result) {
    const auto* v = startup::reads::value_at(result, "/runtime/config/voiceModeEnabled");
    if (v == nullptr || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

asio::awaitable<void> voice_app_save(std::shared_ptr<server::process::Client> client, std::string session_id,
                                     std::vector<Json> ops, rt::Sender<ev::CommandEvent> sender,
                                     rt::InFlight::Guard guard, bool enabled_before, bool audio_warning,
                                     asio::any_io_executor executor) {
    auto outcome = co_await config_write::write(client, session_id, std::move(ops), "app-server config update");
    ev::CommandEvent event{std::move(guard), {}};
    if (!outcome) {
        event.payload = ev::Error{failed(outcome.error())};
    } else {
        // The flag has to be read before the reply is moved into VoiceSaved below.
        const auto now = voice_app_flag(*outcome);
        // Spawned rather than awaited, so a slow telemetry call does not hold back the save's
        // outcome.
        if (now && *now != enabled_before) rt::spawn(executor, record_toggle(client, session_id, *now));
        event.payload = ev::VoiceSaved{std::move(*outcome), enabled_before, audio_warning};
    }
    co_await rt::deliver(std::move(event), std::optional<rt::Sender<ev::CommandEvent>>(std::move(sender)));
}

}  // namespace

void apply_runtime(app::App& app, const Json& runtime) {
    const auto enabled = voice_app_flag(runtime);
    if (!enabled) return;
    app.voice->enabled = *enabled;
    // Runs on every false flag, not just on a change from true.
    if (!app.voice->enabled) app.cancel_recording();
}

void open(app::App& app, server::process::Client&) {
    transcript::local::add_command_result(app.view->transcript, message_id::make(),
                                          "Voice settings opened...");
    auto& d = app.voice->dialog;
    d.row = 0;
    d.drafts = {app.voice->enabled, app.startup_config->narrator_enabled};
    // Kept apart from the drafts because close writes only the rows the user toggled.
    d.changed = {false, false};
    d.open = true;
}

void handle_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key) {
    if ((key.modifiers & kVoiceAppBlockingMods) != 0) return;
    auto& d = app.voice->dialog;
    using T = tui::KeyCode::Type;
    const auto& code = key.code;
    const bool is_char = code.type == T::Char;
    if (code.type == T::Up || code.type == T::Down || (is_char && (code.value == U'j' || code.value == U'k'))) {
        // All four movement keys step forward and wrap, since between two rows a step either way
        // lands on the same one: 0 to 1, 1 to 0.
        d.row = (d.row + 1) % kRows;
    } else if (code.type == T::Enter || (is_char && code.value == U' ')) {
        d.drafts[d.row] = !d.drafts[d.row];
        // Stays set when a second toggle brings the old value back, so that row is still written.
        d.changed[d.row] = true;
    } else if (code.type == T::Esc) {
        close(app, client);
    }
}

void close(app::App& app, server::process::Client& client) {
    auto& d = app.voice->dialog;
    d.open = false;
    std::vector<Json> ops;
    bool audio_warning = false;
    for (std::size_t i = 0; i < kRows; ++i) {
        if (!d.changed[i]) continue;
        ops.push_back(config_write::set_op(kPaths[i], Json(d.drafts[i])));
        // Becomes true once any changed row ends switched on; rows switched off raise no warning.
        audio_warning = audio_warning || d.drafts[i];
    }
    auto& t = app.view->transcript;
    if (ops.empty()) {
        transcript::local::add_command_result(t, message_id::make(),
                                              "Voice settings closed (no changes saved).");
        return;
    }
    // The dialog is already closed here, so the unsaved changes are reported as an error in the
    // transcript.
    if (!app.session.id || !app.commands->sender || !app.executor) {
        transcript::local::add_command_error(t, message_id::make(), failed("no session"));
        return;
    }
    auto guard = app.commit_started();
    rt::spawn(app.executor, voice_app_save(client.shared_from_this(), *app.session.id, std::move(ops),
                                           *app.commands->sender, std::move(guard), app.voice->enabled,
                                           audio_warning, app.executor));
}

asio::awaitable<void> record_toggle(std::shared_ptr<server::process::Client> client, std::string session_id,
                                    bool enabled) {
    server::types::TelemetryRecordParams params;
    params.session_id = std::move(session_id);
    params.name = "qarv.voice_mode_toggled";
    params.properties = {{"enabled", Json(enabled)}};
    params.correlate_last_request = false;
    try {
        (void)co_await client->request("telemetry/record", server::types::encode(params));
    } catch (const std::exception&) {
        // Telemetry is best effort.
    }
}

std::string failed(const std::string& error) { return fmt::format("Failed to apply: voice settings — {}", error); }

void apply_saved(app::App& app, const Json& result, bool enabled_before, bool audio_warning) {
    event_handler::apply_runtime_value(app, result);
    const auto now = voice_app_flag(result);
    // A reply that lacks the flag or repeats the earlier value adds no line, so changing the other
    // setting alone announces nothing about voice mode.
    if (now && *now != enabled_before) {
        transcript::local::add_command_result(app.view->transcript, message_id::make(),
                                              *now ? "Voice mode enabled. Press **Ctrl+R** to start recording."
                                                   : "Voice mode disabled.");
    }
    if (audio_warning) {
        app.show_toast("Audio setting saved, but audio is unavailable: Voice capture is not available in this build.",
                       app::ToastLevel::Warning, 15);
    }
}

}  // namespace qarv::voice_app
