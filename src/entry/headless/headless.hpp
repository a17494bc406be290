// Headless mode: one prompt against a fresh app-server session, the answer on
// standard output, and the process ends.
//
//   std::optional<int> signal = co_await headless::run(std::move(options), workdir, launch);
//   // nothing: the run completed; a number: a shutdown signal ended it (after
//   // the session was stopped). Failures throw qarv::Error; a reached
//   // conversation limit throws headless::LimitError, whose message is printed alone.
//
// The run: install the shutdown signal; spawn the app-server; deny every
// callback automatically; initialize and start the session; wait up to 120 s
// for a requested worktree; wait for the session, warn about an untrusted
// folder, start the turn and follow it to its end, writing the output; then
// "session/stop" with a 5 s limit on every way out once the session exists.
// Each waiting phase races the shutdown signal.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "entry/headless/headless_options.hpp"
#include "common/error.hpp"
#include "entry/headless/headless_connection.hpp"
#include "entry/headless/headless_output.hpp"
#include "server/process.hpp"
#include "server/types.hpp"

namespace qarv::headless {

// The conversation limit was reached; the message is printed alone on stderr.
class LimitError : public Error {
public:
    explicit LimitError(std::string message) : Error(std::move(message)) {}
};

inline constexpr const char* kLimitReached = "The configured conversation limit was reached";
inline constexpr int kHistoryLimit = 200;

// The session created by this run, kept so that a shutdown can stop it.
struct CreatedSession {
    std::mutex mutex;
    std::optional<std::string> id;

    void store(std::string session_id);
    std::optional<std::string> take();
};

// Completes when a shutdown signal arrives, with its number.
using ShutdownWait = std::function<asio::awaitable<int>()>;

// --- Pieces ------------------------------------------------------------------

// The agent settings of the headless session. Throws the --add-dir errors.
server::types::AgentConfig agent_config(const headless_options::HeadlessOptions& options,
                                        std::optional<std::string> cwd);

// The list with "ask_user_question" and "exit_plan_mode" appended unless present.
std::vector<std::string> build_disabled_tools(const std::vector<std::string>& tools);

// True when params["turn"]["id"] is the text `turn_id`.
bool matches_turn(const Json& params, const std::string& turn_id);

// The text at "/turn/id"; throws "turn/start response missing turn id".
std::string turn_id_from(const Json& result);

// Maps the params of this turn's "turn/completed": throws the turn's error
// message (or "Turn failed") for status "failed", LimitError for stopReason
// "limit"; returns otherwise.
void handle_turn_completion(const Json& params);

// The params of "initialize" for this mode.
Json initialize_params();

// The params of "turn/start" with the prompt as one text block.
Json turn_start_params(const std::string& session_id, const std::string& prompt);

// --- Steps ---------------------------------------------------------------------

asio::awaitable<void> initialize(Connection& conn);
asio::awaitable<std::string> start_session(Connection& conn, const headless_options::HeadlessOptions& options,
                                           const std::optional<std::string>& cwd);
asio::awaitable<void> start_turn_and_consume(Connection& conn, const std::string& session_id,
                                             const std::string& prompt, headless_output::Output& output,
                                             std::vector<Notification> buffered);
asio::awaitable<void> run_session(Connection& conn, const headless_options::HeadlessOptions& options,
                                  const std::string& session_id, const std::optional<std::string>& cwd,
                                  std::vector<Notification> buffered,
                                  std::FILE* out = stdout);

// Sends "session/stop" for the stored session, if any, under 5 s; ignores the outcome.
asio::awaitable<void> stop_created_session(Connection& conn, CreatedSession& created);

// The whole run: signal handlers, the app-server child from `launch`, then
// run_connected. Nothing when the run completed, the signal number when a
// shutdown signal ended it.
asio::awaitable<std::optional<int>> run(headless_options::HeadlessOptions options, std::string workdir,
                                        server::process::Launch launch);

// Everything after the spawn, on a connection that denies callbacks.
asio::awaitable<std::optional<int>> run_connected(Connection& conn, headless_options::HeadlessOptions options,
                                                  std::optional<std::string> cwd, ShutdownWait shutdown,
                                                  std::FILE* out = stdout);

}  // namespace qarv::headless
