// Attaching the front end to a session: always a fresh "session/start" first, then a
// "session/resume" when an id (resume by id, or the directory's previous session for
// continue) is the target. A failed start is typed so the handshake can turn a missing
// credential or a rejected configuration into events of their own; a failed resume
// never ends the start-up (the fresh session stays, Attach::Failed says why).
//
//   auto state = co_await attach::start_session(client, config);      // Json or StartError
//   auto got = co_await attach::attach_session(client, resume, config, continue_id, note);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "startup/resume_choice.hpp"
#include "common/error.hpp"
#include "server/process.hpp"
#include "server/types.hpp"
#include "startup/events.hpp"
#include "startup/worktree/worktree.hpp"

namespace qarv::startup::attach {

using server::process::Client;
using server::types::AgentConfig;
using server::types::RpcError;

inline constexpr std::uint32_t kHistoryLimit = 200;

struct StartError {
    // The code text is exactly "unauthorized".
    struct Unauthorized {
        RpcError error;
    };
    // RpcError::is_config_error.
    struct Config {
        RpcError error;
    };
    // Anything else: transport failures, other codes, a malformed result.
    struct Other {
        Error error;
    };
    std::variant<Unauthorized, Config, Other> kind;
};

// A session state with how it was attached.
struct Attached {
    Json state;
    Attach attach;
};

// The notification stream of an early worktree start: the receiver the app-server's
// notifications arrive on, and the sender of the event loop's queue.
using WorktreeHandoff = std::pair<rt::Receiver<Notification>, rt::Sender<Notification>>;

// The session of a worktree run once the worktree settled.
struct WorktreeSession {
    Json state;
    Attach attach;
    std::optional<std::string> cwd;
    std::optional<worktree::WorktreeInfo> worktree;
    std::vector<Notification> backlog;
};

// "session/start" {"agentConfig", "historyLimit": 200}; the result's "state".
asio::awaitable<tl::expected<Json, StartError>> start_session(Client& client, AgentConfig config);

// start_session, then the target of `resume` (continue_id as the fallback), then rebind.
asio::awaitable<tl::expected<Attached, StartError>> attach_session(Client& client, startup::StartupResume resume,
                                                                   AgentConfig config,
                                                                   std::optional<std::string> continue_id,
                                                                   std::optional<std::string> resume_note);

// Resumes `target` when there is one; never fails. Without a target: Failed with the
// note, else NoPrevious for continue, else Fresh.
asio::awaitable<Attached> rebind(std::optional<std::string> target, std::optional<std::string> resume_note,
                                 startup::StartupResume resume, Json state, Client& client, const AgentConfig& config);

// {"sessionId", "agentConfig" without "worktree", "historyLimit": 200}.
Json resume_params(const std::string& session_id, const AgentConfig& config);

// One request; its result's "state". Throws "{method}" around the request's error,
// or "{method} response missing state".
asio::awaitable<Json> state_of(Client& client, std::string method, Json params);

// Waits (at most 120 s) for the worktree to settle, hands the notification stream on to
// the event loop, lists sessions for continue or the picker, and finishes the attach in
// the worktree's directory. Throws qarv::Error.
asio::awaitable<WorktreeSession> settle_worktree_session(Client& client, EventSender& events,
                                                         const AgentConfig& config,
                                                         const startup::StartupResume& resume,
                                                         std::optional<WorktreeHandoff> handoff, Json state,
                                                         std::optional<std::string> continue_id,
                                                         std::optional<std::string> resume_note);

}  // namespace qarv::startup::attach
