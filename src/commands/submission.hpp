// Submission of what the user typed: one Enter turns the composer line into a
// queued prompt, a skill, a built-in command, a "!" shell command, a teleport
// request, or a refusal with a visible reason. Also turn start and interrupt.
//
//   bool quit = submission::submit(app, client, loaded);   // Enter
//   bool quit = submission::flush_pending(app, client, loaded);   // session ready
//   submission::interrupt_turn(app, client);               // Esc while busy
//   co_await submission::start_turn(client, session, prompt, id, telemetry);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "common/error.hpp"
#include "config/config_fields.hpp"
#include "observability/telemetry.hpp"
#include "rt/channel.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::commands::submission {

inline constexpr std::string_view kPausedHint = "clear the queue first or remove this input.";
inline constexpr std::string_view kBusyHint = "wait for the current job to finish.";
inline constexpr std::string_view kShellBusy =
    "Input cannot be queued while a shell command is pending or running — wait for it to finish.";

// One Enter; true when the program is to quit.
bool submit(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded);
// Replays the lines deferred while the session was starting; true to quit.
bool flush_pending(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded);

// Why input cannot run now, or none.
std::optional<std::string_view> reject_hint(const app::App& app);
// A warning toast (5 s); the line stays in the composer with the cursor at its
// start and goes into the prompt history.
void reject_input(app::App& app, const std::string& line, std::string message);
// Refuses with the shell toast while a "!" command is pending or running.
bool reject_while_shell_runs(app::App& app, const std::string& line);
// Empties the composer and records the line in the prompt history.
void clear_and_remember(app::App& app, const std::string& line);
// Records the line in the prompt history, its pasted-image labels replaced by
// mentions of the images' paths.
void remember(app::App& app, const std::string& line);
// "/loop ..." lines count as a use of /loop.
void record_loop_usage(app::App& app, std::string_view line);

using TelemetrySender = std::optional<rt::Sender<telemetry::TelemetryEvent>>;
using StartResult = tl::expected<void, Error>;

// Injected: "turn/start" carrying the prompt. Otherwise "workspace/prompt/prepare"
// (the raw text when preparation is unavailable), then "session/turn/enqueue".
asio::awaitable<StartResult> start_turn_with(std::shared_ptr<server::process::Client> client, std::string session_id,
                                             std::string prompt, std::string local_id, TelemetrySender telemetry,
                                             bool injected);
asio::awaitable<StartResult> start_turn(std::shared_ptr<server::process::Client> client, std::string session_id,
                                        std::string prompt, std::string local_id, TelemetrySender telemetry);
asio::awaitable<StartResult> start_injected_turn(std::shared_ptr<server::process::Client> client,
                                                 std::string session_id, std::string prompt, std::string local_id,
                                                 TelemetrySender telemetry);

// Stops the running turn on screen at once and asks the app-server to stop it;
// before its id is known, the turn that starts next is interrupted.
void interrupt_turn(app::App& app, server::process::Client& client);
// Takes the current turn id and sends "turn/interrupt" for it (detached).
void send_interrupt(app::App& app, server::process::Client& client);

}  // namespace qarv::commands::submission
