// Approval requests of the agent ("callback/call" of the kind "approval"): decoded,
// de-duplicated, queued, shown one at a time once the user stops typing, and answered
// with "callback/result".
//
//   approval::on_callback_call(app, client, params, repeated_key)  // false: hold it back
//   approval::show_pending(app)          // the next waiting request into the dialog
//   approval::apply_event(app, ev)       // an answer or a preview came back
//
// A request that cannot be decoded is denied at once on the wire and never shown:
// nothing here answers "approve" without the user's explicit choice in the dialog
// (approval/input.hpp). The keys, the answer task and the edit preview live in
// approval/input.hpp, approval/request.hpp and approval/preview.hpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/env.hpp"
#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "server/effect_output.hpp"
#include "server/json.hpp"
#include "server/proto_approval.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}
namespace qarv::rt {
class BlockingPool;
}

namespace qarv::approval {

using Instant = std::chrono::steady_clock::time_point;
using server::effect_output::FileEditEffectOutput;
using server::proto_approval::ApprovalCallback;
using server::proto_approval::ApprovalDecisionType;

inline constexpr std::size_t kPendingLimit = 64;
inline constexpr std::size_t kAnsweredLimit = 256;
inline constexpr std::chrono::milliseconds kTypingGraceDefault{1000};
inline constexpr std::chrono::milliseconds kInputGraceDefault{500};
inline constexpr std::string_view kTypingGraceVar = "QARV_TYPING_GRACE_PERIOD_MS";
inline constexpr std::string_view kInputGraceVar = "QARV_INPUT_GRACE_PERIOD_MS";
inline constexpr std::string_view kTarget = "qarv_rs::approval";

// A background task's result, naming the callback it belongs to.
struct Event {
    enum class Kind { PreviewLoaded, Answered, AnswerFailed };
    rt::InFlight::Guard guard;
    Kind kind = Kind::Answered;
    std::string callback_id;
    std::optional<FileEditEffectOutput> preview;  // PreviewLoaded
    std::string message;                          // AnswerFailed: the error's own text
};

enum class Enqueued { Queued, Skipped, Full };

struct State {
    std::deque<ApprovalCallback> pending;  // oldest first, at most kPendingLimit
    std::deque<std::string> answered;      // ids answered most recently, oldest first
    std::optional<ApprovalCallback> current;
    std::optional<Instant> shown_at;
    std::uint8_t selected = 0;  // the ApprovalDecisionType number of the highlighted row
    std::optional<FileEditEffectOutput> preview;
    std::optional<std::string> detail_key;
    std::uint16_t detail_width = 0;
    std::size_t detail_offset = 0;
    std::size_t detail_total = 0;
    std::size_t detail_visible = 0;
    bool visible = false;
    bool answering = false;
    std::optional<rt::Sender<Event>> tx;
    std::shared_ptr<rt::BlockingPool> pool;  // the edit previews' file reads, made on first use

    // Replaceable in tests.
    std::function<Instant()> clock = [] { return std::chrono::steady_clock::now(); };
    EnvLookup env = process_env();

    // Queued, Skipped (a duplicate of the shown, a waiting or a recently answered
    // one) or Full; a full queue leaves `callback` with the caller.
    Enqueued enqueue(ApprovalCallback& callback);
    // At most 63 wait, so one more fits.
    bool has_capacity() const { return pending.size() < kPendingLimit; }
    // The answered callback leaves the dialog and its id is remembered.
    void finish_active();
};

// A grace period in milliseconds from the environment: digits with an optional
// leading "+"; unset, empty, anything else or an overflow gives `fallback`.
std::chrono::milliseconds grace_period(const EnvLookup& env, std::string_view name,
                                       std::chrono::milliseconds fallback);
// The typing pause, read on every call.
std::chrono::milliseconds typing_debounce(const app::App& app);
// The input grace of a freshly shown dialog, read on every call.
std::chrono::milliseconds input_grace(const app::App& app);

// No request is shown, one waits and the session is neither starting nor halted.
bool can_wake(const app::App& app);
// The last composer key press plus the typing pause, while can_wake holds.
std::optional<Instant> typing_pause_deadline(const app::App& app);

// Takes "callback/call" params of the approval kind. False only when the queue is
// full (the loop holds the notification and offers it again). A request that does
// not decode is denied at once; `repeated_key` (some object of the frame named one
// key twice) counts as not decoding.
bool on_callback_call(app::App& app, server::process::Client& client, const server::json::Json& params,
                      bool repeated_key = false);
// Answers forwarded approval params with "deny" without showing them (one that finds
// no room during start-up). `session_id` is used when the callback names none.
void deny(server::process::Client& client, const server::json::Json& params, const std::string& session_id);

void show_pending(app::App& app);
// The loop has released the in-flight count before calling this.
void apply_event(app::App& app, Event event);

// Starts the answer of the shown callback; `answering` takes whether it started.
void respond(app::App& app, server::process::Client& client, ApprovalDecisionType decision);

}  // namespace qarv::approval
