// The start-up handshake: from a freshly spawned app-server to a session ready for
// prompts, reported to the event loop as start-up events (startup/events.hpp).
//
//   rt::spawn(ex, startup::handshake(std::move(params), client, events_tx, std::move(gate_rx)));
//
// Steps: initialize (unless the caller passed the version), workspace trust (unless
// trusted or skipped), "session/list" (continue or the picker, outside a worktree run),
// attach, worktree settling (worktree runs), SessionId, "runtime/read", the ready wait
// when the runtime is not ready, "config/read", Ready. No request has a time limit.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "startup/resume_choice.hpp"
#include "server/process.hpp"
#include "server/types.hpp"
#include "startup/attach.hpp"
#include "startup/events.hpp"

namespace qarv::startup {

struct HandshakeParams {
    server::types::AgentConfig agent_config;
    std::optional<std::string> cwd;             // for session/list, trust and config/read
    std::optional<std::string> server_version;  // set when the caller already initialised
    startup::StartupResume resume;
    std::optional<attach::WorktreeHandoff> worktree_handoff;
    bool cold_start = false;                    // nothing cached could be loaded
    bool skip_trust = false;                    // the retry after an onboarding round
};

// The version assumed when the app-server names none.
inline constexpr std::string_view kDefaultServerVersion = "2.26.0";

// The task body. Never fails: an error becomes StartupEvent::Failed (a closed receiver
// drops it).
asio::awaitable<void> handshake(HandshakeParams params, std::shared_ptr<server::process::Client> client,
                                EventSender events, TrustGateReceiver gate);

// The steps; throws qarv::Error. Returns normally after Ready or a refused start.
asio::awaitable<void> handshake_inner(HandshakeParams params, std::shared_ptr<server::process::Client> client,
                                      EventSender& events, TrustGateReceiver gate);

// The params of "initialize" for a front end named by `info`: the callback kinds the
// client's callback handler answers ("approval", "user_input"), no client tools and no
// disabled notifications.
server::types::InitializeParams initialize_params(server::types::ClientInfo info);

// The app-server's version from an "initialize" result: the string at
// "/serverInfo/version", else "2.26.0".
std::string server_version_of(const server::json::Json& result);

// "initialize" with this front end's client information, then "initialized". Yields the
// app-server's version ("2.26.0" when it names none). Throws "initialize" / "initialized".
asio::awaitable<std::string> initialize_connection(server::process::Client& client);

// Unauthorized sends MissingKey, Config sends ConfigError (a closed receiver ignored),
// Other is thrown as it is.
asio::awaitable<void> handle_start_error(attach::StartError error, EventSender& events);

}  // namespace qarv::startup
