// The result of a slash command's background work, delivered to the event
// loop (applied by event_loop::helpers::apply_command).
//
//   if (auto d = event::dispatch(app.session.id, *app.commands, app.in_flight)) {   // one task counted
//       rt::spawn(app.executor, task(d->session_id, d->sender, std::move(d->guard)));
//   }
//   co_await event::deliver(sender, CommandEvent{std::move(guard), event::Result{text}});
//
// Every event carries its task's in-flight guard; an event that cannot be
// handed over (the loop has gone) is dropped with its guard, which gives the
// count back. The features that send events sit above this module: the
// outcomes they define themselves (the project picker's and the teleport's
// replies) travel boxed, named here by declaration only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "commands/event/account_reads.hpp"
#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "server/json.hpp"
#include "server/proto_children.hpp"
#include "server/types.hpp"

namespace qarv::qarv_code_project {
struct Reply;  // qarv_code_project/request.hpp
}
namespace qarv::teleport::request {
struct Answered;
struct Cancelled;
struct Recovery;
using Reply = std::variant<Answered, Cancelled, Recovery>;  // as teleport/request.hpp declares it
}

namespace qarv::commands::event {

// The payloads, in this order. A boxed reply is a shared_ptr only because its
// deleter is bound where the reply is made, so that this header needs no more
// than a declaration; each box has one owner.
struct Project {  // a project picker request's outcome, for qarv_code_project::apply_event
    std::shared_ptr<qarv_code_project::Reply> reply;
};
struct Teleport {  // a teleport request's outcome, for teleport::apply_reply
    std::shared_ptr<teleport::request::Reply> reply;
};
struct Result {  // markdown shown as a "command_result" entry
    std::string text;
};
struct Renamed {
    std::string title;
};
struct Error {  // shown as a "command_error" entry
    std::string text;
};
struct Runtime {  // configuration reloaded: the message and the reload result holding "runtime"
    std::string message;
    server::json::Json result;
};
struct VoiceSaved {  // the voice settings' write result, holding "runtime"
    server::json::Json settings;
    bool enabled_before = false;  // voice mode as it was when the dialog closed
    bool audio_warning = false;   // a flipped switch was turned on
};
struct PostReady {  // the post-ready reads and the banner greeting they give
    std::optional<std::string> greeting;
    std::optional<AccountReads> reads;  // none when a read failed
};
struct Whoami {
    std::optional<AccountReads> reads;
};
struct ShellFinished {
    std::string operation_id;
    std::optional<std::string> error;
};
struct UntrustedWarning {  // a "warning" entry when present
    std::optional<std::string> text;
};
struct Cleared {
    std::optional<server::types::TokenUsage> usage;  // the usage the exit summary now counts from
    std::string session_id;                          // the new session
    std::vector<server::proto_children::PublicChildSession> child_sessions;
    std::optional<std::string> previous_session_id;  // set when the old session can be resumed
    std::optional<std::string> seed;                 // the first prompt of the new session
    std::optional<std::string> seed_id;              // its local id
};
struct Compacted {
    std::string status_id;
    std::shared_ptr<server::types::PublicSessionState> state;
};
struct CompactSettled {  // compaction ended without a state
    std::string status_id;
    std::string message;
};
struct Done {};  // an injected turn was accepted
struct TurnFailed {
    std::string error;
};

using Payload = std::variant<std::monostate, Project, Teleport, Result, Renamed, Error, Runtime, VoiceSaved,
                             PostReady, Whoami, ShellFinished, UntrustedWarning, Cleared, Compacted,
                             CompactSettled, Done, TurnFailed>;

struct CommandEvent {
    rt::InFlight::Guard guard;
    Payload payload;  // std::monostate: the task reports nothing to show
};

// The slash commands' sending slot.
struct Commands {
    std::optional<rt::Sender<CommandEvent>> sender;
    // Lines typed while the session was starting, run once it is ready.
    std::vector<std::string> deferred_inputs;
};

// What a command task needs: the session it works on, the sender and its
// in-flight count (taken by `dispatch`).
struct Dispatch {
    std::string session_id;
    rt::Sender<CommandEvent> sender;
    rt::InFlight::Guard guard;
};

// None without a session id or before the channels are connected; otherwise
// one more task is counted in `in_flight`.
std::optional<Dispatch> dispatch(const std::optional<std::string>& session_id, const Commands& commands,
                                 const rt::InFlight& in_flight);

// The status text of a configuration reload that succeeded.
inline constexpr std::string_view kReloadedMessage = "Configuration reloaded (includes agent instructions and skills).";

// `kReloadedMessage` as Runtime when the result is an object with "runtime",
// else as Result.
Payload reload_result(const server::json::Json& result);

// Hands the event over, waiting for room. When the loop has gone the event is
// dropped, and with it its in-flight count.
asio::awaitable<void> deliver(rt::Sender<CommandEvent> sender, CommandEvent event);

}  // namespace qarv::commands::event
