// Settling the workspace trust before any session starts: ask "workspace/trust/status";
// when the app-server reports details, send TrustPrompt, wait for the dialog's decision
// on the trust gate and report it with "workspace/trust/decision" (a decline included).
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "server/process.hpp"
#include "startup/events.hpp"

namespace qarv::startup::trust {

// Throws qarv::Error: "workspace/trust/status" / "workspace/trust/status response" /
// "startup event receiver closed" / "trust gate closed" / "workspace/trust/decision".
asio::awaitable<void> resolve_workspace_trust(server::process::Client& client, EventSender& events,
                                              const std::optional<std::string>& cwd, TrustGateReceiver& gate);

}  // namespace qarv::startup::trust
