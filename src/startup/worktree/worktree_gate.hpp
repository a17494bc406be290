// Running a session in a git worktree that the app-server prepares for it.
//
// Before the full screen opens, a worktree run starts the app-server here and
// runs the handshake in the background, printing its progress on standard error
// and holding the start-up events for the screen:
//
//   auto early = co_await worktree_gate::early_start(launch, cwd, cold, resume, config, shutdown);
//   // throws PrepInterrupt (a shutdown signal while waiting) or qarv::Error
//
// While the worktree settles, the handshake reads the app-server's notifications
// itself and keeps them in order (the backlog), until a session patch reports the
// worktree's directory, the worktree entry fails, the stream ends or the deadline
// passes:
//
//   auto settled = co_await worktree_gate::absorb_until_settled(rx, deadline);
//   // {Settled{cwd, worktree}, Waited{backlog}}, or the failure text
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "startup/resume_choice.hpp"
#include "rt/channel.hpp"
#include "rt/time.hpp"
#include "rt/watch.hpp"
#include "server/child.hpp"
#include "server/process.hpp"
#include "server/signal.hpp"
#include "server/types.hpp"
#include "startup/events.hpp"
#include "startup/worktree/worktree.hpp"

namespace qarv::worktree_gate {

using server::json::Json;
using server::process::Notification;

// --- Settling ------------------------------------------------------------------

inline constexpr std::chrono::seconds kSettleTimeout{120};

// The longest wait for a worktree to settle: kSettleTimeout unless a
// ScopedSettleTimeout is alive (tests shorten it).
rt::Clock::duration settle_timeout();

class ScopedSettleTimeout {
public:
    explicit ScopedSettleTimeout(rt::Clock::duration timeout);
    ~ScopedSettleTimeout();
    ScopedSettleTimeout(const ScopedSettleTimeout&) = delete;
    ScopedSettleTimeout& operator=(const ScopedSettleTimeout&) = delete;

private:
    std::optional<rt::Clock::duration> previous_;
};

// What the settled session reported; both none when the wait ended without a result.
struct Settled {
    std::optional<std::string> cwd;
    std::optional<worktree::WorktreeInfo> worktree;
};

// Every notification read while waiting, in arrival order.
struct Waited {
    std::vector<Notification> backlog;
};

using SettleResult = tl::expected<std::pair<Settled, Waited>, std::string>;

// The directory a session patch sets: the last "/cwd" replacement when it is a
// text, provided the last "/worktree" replacement is not null.
std::optional<std::string> settle_cwd(const Json& params);
// The worktree record of the patch's first "/worktree" replacement, when it decodes.
std::optional<worktree::WorktreeInfo> settle_worktree(const Json& params);
// The error message of a failed worktree entry ("history/entryAdded" params).
std::optional<std::string> failed_message(const Json& params);

// Where a wait reads notifications from: the next one, or nothing once the stream ended.
using NextNotification = std::function<asio::awaitable<std::optional<Notification>>()>;

// Reads notifications until one reports the directory (its worktree comes with it)
// or a failure (the failure text), the stream ends or `deadline` passes (both give
// an empty Settled). Never gives up earlier.
asio::awaitable<SettleResult> absorb_until_settled(NextNotification next, rt::Clock::time_point deadline);
asio::awaitable<SettleResult> absorb_until_settled(rt::Receiver<Notification>& notifications,
                                                   rt::Clock::time_point deadline);

// --- Progress lines --------------------------------------------------------------

// "Preparing worktree 'name'..." for a create request, "Preparing worktree..." for
// an auto request, nothing without one.
std::optional<std::string> preparing_text(const server::types::WorktreeInput* request);
// Both print dimmed on standard error (plain when it is not a styled terminal).
void print_preparing(const server::types::WorktreeInput* request);
void print_using(std::string_view dir);  // "Using worktree: {dir}"

// --- Early start -------------------------------------------------------------------

// A shutdown signal arrived while the worktree was being prepared.
class PrepInterrupt : public std::exception {
public:
    const char* what() const noexcept override { return "interrupted while preparing the worktree"; }
};

inline constexpr std::size_t kHandoffCapacity = 256;

// What the early start hands to the interactive start-up, in release order.
struct EarlyWorktreeStart {
    std::shared_ptr<server::process::Client> client;  // the handshake holds another share
    server::child::ChildHandle child;                 // releasing it kills the app-server's group
    rt::Receiver<Notification> notifications;         // the hand-off queue the event loop reads
    rt::WatchReceiver<bool> server_closed;
    startup::EventReceiver events;                    // later start-up events
    startup::TrustGateSender trust_gate;              // answered by the trust dialog
    // Every event received before the hand-over, in order. It ends with Ready; or
    // with a TrustPrompt, when the handshake waits for the trust decision (Ready then
    // comes later on `events`); or it holds MissingKey for the onboarding.
    std::vector<startup::StartupEvent> buffered;
};

// Prints the preparing line, spawns the app-server, runs the handshake as a detached
// task and waits for Ready, a trust prompt or the end of the handshake, racing the
// shutdown signal. Throws PrepInterrupt on a signal; qarv::Error with the context
// "spawn app-server", the Failed event's text, "Invalid configuration: {}" for a
// rejected configuration, or "startup ended before the session was ready". On every
// error the app-server's process group is killed.
asio::awaitable<EarlyWorktreeStart> early_start(server::process::Launch launch, std::optional<std::string> cwd,
                                                bool cold_start, startup::StartupResume resume,
                                                server::types::AgentConfig config,
                                                server::signal::ShutdownSignal& shutdown);

}  // namespace qarv::worktree_gate
