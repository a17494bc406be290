// The result of a slash command's background work, delivered to the event
// loop (applied by event_loop::helpers::apply_command). Every sender counts
// itself in flight before it spawns its task; the guard travels in the event.
//
//   CommandEvent{app.in_flight.enter(), event::Result{"done"}}
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "server/json.hpp"
#include "server/types.hpp"
#include "startup/post_ready.hpp"

namespace qarv::commands::event {

using server::json::Json;
using post_ready::AccountReads;

struct Project {
    std::shared_ptr<Json> reply;  // the remote-project reply
};
struct Teleport {
    std::shared_ptr<Json> reply;  // the teleport reply
};
struct Result {
    std::string text;
};
struct Renamed {
    std::string title;
};
struct Error {
    std::string text;
};
struct Runtime {
    Json value;
    std::string status;
};
struct VoiceSaved {
    Json value;
    bool enabled = false;
    bool changed = false;
};
struct PostReady {
    std::optional<std::string> greeting;
    std::optional<AccountReads> reads;
};
struct Whoami {
    std::optional<AccountReads> reads;
};
struct ShellFinished {
    std::string id;
    std::optional<std::string> error;
};
struct UntrustedWarning {
    std::optional<std::string> text;
};
// The first prompt of the new conversation.
struct SeedPrompt {
    std::string text;
    std::string message_id;
};
struct Cleared {
    std::string session_id;
    std::optional<std::string> previous_session_id;
    std::optional<SeedPrompt> seed;
    std::optional<server::types::PublicSessionState> state;  // the new session's state, when read
};
struct Compacted {
    std::shared_ptr<server::types::PublicSessionState> state;
    std::string text;
};
struct CompactSettled {
    std::string status_id;
    std::optional<std::string> error;
};
struct Done {};
struct TurnFailed {
    std::string error;
};

// The sixteen results, in this order.
using Payload = std::variant<Project, Teleport, Result, Renamed, Error, Runtime, VoiceSaved, PostReady, Whoami,
                             ShellFinished, UntrustedWarning, Cleared, Compacted, CompactSettled, Done, TurnFailed>;

struct CommandEvent {
    rt::InFlight::Guard guard;
    Payload payload = Done{};
};

// The slash commands' sending slot.
struct Commands {
    std::optional<rt::Sender<CommandEvent>> sender;
    // Lines typed while the session was starting, run once it is ready.
    std::vector<std::string> deferred_inputs;
    // The "!" shell command that runs, by its id.
    std::optional<std::string> running_shell_id;
    bool shell_interrupt_requested = false;
};

}  // namespace qarv::commands::event
