// What the start-up handshake tells the event loop, and the two channels between them.
//
//   auto [events_tx, events_rx] = startup::event_channel();   // capacity 1, one per run
//   auto [gate_tx, gate_rx] = startup::trust_gate();          // capacity 1, one per handshake
//
// A handshake sends, in this order: TrustPrompt (at most once, then waits on the gate),
// SessionsListed (at most once), SessionId (once), Config (at most once), Ready (last).
// A refused session start sends MissingKey or ConfigError instead of SessionId onwards;
// any other failure ends with Failed. Large payloads are boxed so that an event waiting
// in the channel stays small; the receiver takes them over.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "rt/channel.hpp"
#include "server/json.hpp"
#include "server/process.hpp"
#include "server/proto_trust.hpp"
#include "startup/reads.hpp"
#include "utils/startup_cache.hpp"
#include "startup/worktree/worktree.hpp"

namespace qarv::startup {

using server::json::Json;
using server::process::Notification;
using server::proto_trust::WorkspaceTrustDetails;
using utils::startup_cache::StartupConfig;

// How the session was attached.
struct Attach {
    // A new session, the resume picker, or the first start of a worktree run.
    struct Fresh {
        bool operator==(const Fresh&) const = default;
    };
    // "session/resume" attached this session.
    struct Resumed {
        std::string session_id;
        bool operator==(const Resumed&) const = default;
    };
    // Continue was asked for and the directory had no previous session.
    struct NoPrevious {
        bool operator==(const NoPrevious&) const = default;
    };
    // Listing or resuming failed; the fresh session stays attached. The text says why.
    struct Failed {
        std::string text;
        bool operator==(const Failed&) const = default;
    };
    std::variant<Fresh, Resumed, NoPrevious, Failed> kind;
    bool operator==(const Attach&) const = default;
};

// Everything the event loop needs to finish the start-up in one step.
struct Ready {
    StartupConfig startup_config;        // from the final "runtime/read" and the server version
    Json state;                          // the attached session's state (PublicSessionState JSON)
    Attach attach;
    Json runtime;                        // the last "runtime/read" result
    bool cold_start = false;             // nothing cached was drawn at program start
    std::optional<std::string> cwd;      // a worktree run's settled directory
    std::optional<worktree::WorktreeInfo> worktree;
    std::vector<Notification> backlog;   // notifications held while a worktree run settled
    reads::ConfigRead config;
};

struct StartupEvent {
    struct TrustPrompt {
        std::unique_ptr<WorkspaceTrustDetails> details;
    };
    struct SessionId {
        std::string id;
    };
    struct SessionsListed {
        std::unique_ptr<Json> listed;  // the "session/list" result
    };
    struct Config {
        std::unique_ptr<StartupConfig> config;
    };
    struct Ready {
        std::unique_ptr<startup::Ready> ready;
    };
    struct Failed {
        std::string text;  // the error's chain, outermost first, joined by ": "
    };
    struct MissingKey {
        std::string provider;
        std::optional<std::string> env_key;
    };
    struct ConfigError {
        std::string message;
    };
    std::variant<TrustPrompt, SessionId, SessionsListed, Config, Ready, Failed, MissingKey, ConfigError> kind;
};

inline constexpr std::size_t kEventCapacity = 1;
inline constexpr std::size_t kTrustGateCapacity = 1;
inline constexpr std::string_view kReceiverClosed = "startup event receiver closed";

using EventSender = rt::Sender<StartupEvent>;
using EventReceiver = rt::Receiver<StartupEvent>;
using TrustGateSender = rt::Sender<std::string>;
using TrustGateReceiver = rt::Receiver<std::string>;

inline std::pair<EventSender, EventReceiver> event_channel() { return rt::channel<StartupEvent>(kEventCapacity); }
inline std::pair<TrustGateSender, TrustGateReceiver> trust_gate() { return rt::channel<std::string>(kTrustGateCapacity); }

// Sends `event`, waiting for room; throws Error("startup event receiver closed") when
// the receiver is gone.
asio::awaitable<void> send_event(EventSender& events, StartupEvent event);

}  // namespace qarv::startup
