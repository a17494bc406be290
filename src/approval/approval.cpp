/*
 * Queues approval callbacks from the server process, shows them one at a time and sends each
 * decision back. on_callback_call decodes a callback into pending, show_pending moves the front
 * one to current when the session and the user's typing allow it, and respond sends the decision.
 * The request stays current until apply_event receives the Answered event, which closes it and
 * tries the next. All of this shares the State in app.approval, where enqueue refuses an id
 * already held as current, pending or answered.
 */
#include "approval/approval.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "approval/preview.hpp"
#include "approval/request.hpp"
#include "event_loop/app.hpp"
#include "observability/log.hpp"
#include "observability/telemetry.hpp"
#include "server/process.hpp"
#include "server/proto_approval.hpp"
#include "utils/text.hpp"
#include "event_loop/view.hpp"

namespace qarv::approval {

using observability::Level;
using server::json::Json;

namespace {

constexpr std::string_view kWaitingLabel = "Waiting for approval";
// Beyond this a grace period means "for ever" without overflowing the clock.
constexpr std::uint64_t kGraceCapMs = 1'000'000'000'000ULL;

// Gives null when the member is missing or not a string. The pointer leads into the object, so it
// must not outlive it.
const std::string* string_member(const Json& object, std::string_view key) {
    const Json* value = server::json::member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool is_approval(const Json& callback) {
    const Json* detail = server::json::member(callback, "detail");
    const std::string* kind = detail ? string_member(*detail, "kind") : nullptr;
    return kind != nullptr && *kind == "approval";
}

// current has to be checked apart from pending, because show_pending takes a request out of the
// queue when it shows it.
bool known_id(const State& s, const std::string& id) {
    if (s.current && s.current->callback_id == id) return true;
    if (std::any_of(s.pending.begin(), s.pending.end(),
                    [&](const ApprovalCallback& c) { return c.callback_id == id; }))
        return true;
    return std::find(s.answered.begin(), s.answered.end(), id) != s.answered.end();
}

// Keeps the newest kAnsweredLimit ids. Once an id has dropped off the front, known_id no longer
// recognises it.
void remember_answered(State& s, std::string id) {
    s.answered.push_back(std::move(id));
    while (s.answered.size() > kAnsweredLimit) s.answered.pop_front();
}

bool session_paused(const app::App& app) {
    const auto kind = app.session.status.kind();
    return kind == app::Status::Kind::Starting || kind == app::Status::Kind::Halted;
}

// Sends the denial of a callback that is never shown; the reply is not awaited.
void send_denial(server::process::Client& client, const std::string& callback_id, const std::string& session_id) {
    Json params = server::proto_approval::answer_params(session_id, callback_id, ApprovalDecisionType::Deny);
    if (auto sent = client.send_now("callback/result", std::move(params)); !sent)
        observability::log(Level::Warn, kTarget, "approval denial not sent",
                           {{"callback_id", callback_id}, {"error", sent.error().full()}});
}

}  // namespace

Enqueued State::enqueue(ApprovalCallback& callback) {
    // Tested before the limit, so a repeat of a known callback is skipped even when the queue is
    // full, rather than deferred.
    if (known_id(*this, callback.callback_id)) return Enqueued::Skipped;
    if (pending.size() >= kPendingLimit) return Enqueued::Full;
    // The callback is moved from only here. After Skipped or Full the caller still has it whole,
    // and on_callback_call reads its id for the log.
    pending.push_back(std::move(callback));
    return Enqueued::Queued;
}

void State::finish_active() {
    // Taken out first so that the id outlives the resets and can be recorded as answered at the
    // end.
    std::optional<ApprovalCallback> done = std::move(current);
    current.reset();
    visible = false;
    shown_at.reset();
    detail_key.reset();
    preview.reset();
    answering = false;
    detail_offset = 0;
    detail_total = 0;
    detail_visible = 0;
    detail_width = 0;
    if (done) remember_answered(*this, std::move(done->callback_id));
}

// The fallback applies when there is no lookup function, the variable is unset or its text is not
// a number. A parsed 0 is kept as no grace at all.
std::chrono::milliseconds grace_period(const EnvLookup& env, std::string_view name,
                                       std::chrono::milliseconds fallback) {
    const std::optional<std::string> raw = env ? env(name) : std::nullopt;
    if (!raw) return fallback;
    const std::optional<std::uint64_t> ms = utils::text::parse_u64(*raw);
    if (!ms) return fallback;
    // The cap of 10^12 ms is 10^18 ns, which still fits a signed 64-bit count of nanoseconds
    // (about 9.2 × 10^18) when it is added to a time.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*ms, kGraceCapMs)));
}

std::chrono::milliseconds typing_debounce(const app::App& app) {
    return grace_period(app.approval->env, kTypingGraceVar, kTypingGraceDefault);
}

std::chrono::milliseconds input_grace(const app::App& app) {
    return grace_period(app.approval->env, kInputGraceVar, kInputGraceDefault);
}

// The same conditions under which show_pending gets past its early returns, leaving only the
// typing pause to wait for.
bool can_wake(const app::App& app) {
    const State& s = *app.approval;
    return !s.current && !s.pending.empty() && !session_paused(app);
}

// No value means that typing holds nothing back: either nothing can be shown now or no key has
// been pressed. A key at 5,000 ms with a debounce of 800 ms gives 5,800 ms.
std::optional<Instant> typing_pause_deadline(const app::App& app) {
    if (!can_wake(app) || !app.last_key_press) return std::nullopt;
    return *app.last_key_press + typing_debounce(app);
}

// Returns false only when the queue is full, so that the caller can deliver the callback again
// later. Other kinds of callback, repeats and malformed approvals return true, as nothing is left
// to deliver.
bool on_callback_call(app::App& app, server::process::Client& client, const Json& params, bool repeated_key) {
    const Json* raw = params.is_object() ? server::json::member(params, "callback") : nullptr;
    if (raw == nullptr || !is_approval(*raw)) return true;
    State& s = *app.approval;
    auto decoded = server::proto_approval::decode_callback(*raw, repeated_key);
    if (!decoded) {
        const std::string* id = string_member(*raw, "callbackId");
        observability::log(Level::Warn, kTarget, "approval callback is malformed",
                           {{"callback_id", id ? *id : std::string()}, {"error", decoded.error().message}});
        // Denied once, never shown: the agent must not wait for ever, and a request
        // nobody could read must not run.
        if (id == nullptr || known_id(s, *id)) return true;
        // The callback's own session wins; the app's current one is used when the member is
        // missing or empty.
        const std::string* own = string_member(*raw, "sessionId");
        const std::string session = own && !own->empty() ? *own : app.session.id.value_or("");
        if (session.empty()) {
            observability::log(Level::Error, kTarget, "approval has no session", {{"callback_id", *id}});
            return true;
        }
        send_denial(client, *id, session);
        // Recorded even if the send failed, since send_denial only logs that; a repeat of the id
        // is then ignored.
        remember_answered(s, *id);
        return true;
    }
    switch (s.enqueue(*decoded)) {
        case Enqueued::Queued:
            show_pending(app);
            return true;
        case Enqueued::Skipped:
            return true;
        case Enqueued::Full:
            break;
    }
    observability::log(Level::Debug, kTarget, "approval backlog full; deferring callback delivery",
                       {{"callback_id", decoded->callback_id}, {"capacity", kPendingLimit}});
    return false;
}

// Works from the raw params alone, without a State, so nothing is queued, shown or remembered. A
// callback without a string id is dropped, as there is nothing to address the answer to.
void deny(server::process::Client& client, const Json& params, const std::string& session_id) {
    const Json* raw = params.is_object() ? server::json::member(params, "callback") : nullptr;
    const std::string* id = raw ? string_member(*raw, "callbackId") : nullptr;
    if (id == nullptr) return;
    const std::string* own = string_member(*raw, "sessionId");
    const std::string session = own && !own->empty() ? *own : session_id;
    if (session.empty()) {
        observability::log(Level::Error, kTarget, "approval has no session", {{"callback_id", *id}});
        return;
    }
    send_denial(client, *id, session);
}

void show_pending(app::App& app) {
    State& s = *app.approval;
    if (s.current || s.pending.empty()) return;
    if (session_paused(app)) return;
    const std::string& status = s.pending.front().detail.effect.display.status_text;
    // Comes before the typing check, so the waiting label shows even while the request itself is
    // held back. The status text refers into the front of the queue and must be used before the
    // pop below.
    app.view->loading.begin_action_required(status.empty() ? std::string(kWaitingLabel) : status);
    const Instant now = s.clock();
    // The request stays in pending, and a later call shows it. A deadline equal to now no longer
    // holds it back.
    if (auto deadline = typing_pause_deadline(app); deadline && *deadline > now) return;

    ApprovalCallback next = std::move(s.pending.front());
    s.pending.pop_front();
    app.notifier.action_required();
    s.visible = true;
    s.current = std::move(next);
    s.selected = 0;
    s.shown_at = now;
    s.detail_offset = 0;
    s.detail_key.reset();
    s.preview.reset();
    // Runs after current is set, because apply_event drops a preview whose id is not that of the
    // current request.
    preview::load(app);
}

void apply_event(app::App& app, Event event) {
    // Done before the check below, so that an event for a request no longer current releases its
    // guard too.
    event.guard.release();
    State& s = *app.approval;
    if (!s.current || s.current->callback_id != event.callback_id) return;
    switch (event.kind) {
        case Event::Kind::PreviewLoaded:
            s.preview = std::move(event.preview);
            s.detail_key.reset();
            return;
        case Event::Kind::AnswerFailed:
            // The request stays current, so the user can answer it again.
            s.answering = false;
            app.show_toast("Failed to answer approval: " + event.message, app::ToastLevel::Warning, 5);
            return;
        case Event::Kind::Answered:
            break;
    }
    s.finish_active();
    // With more requests waiting, the action-required state is left on, even if show_pending holds
    // the next one back for typing.
    if (!s.pending.empty()) {
        show_pending(app);
        return;
    }
    app.view->loading.end_action_required();
    // Attention cleared; the tab shows work while a turn or a "!" command runs.
    app.notifier.restore_running(app.session.status.is_busy() || app.shell.started_at.has_value());
}

void respond(app::App& app, server::process::Client& client, ApprovalDecisionType decision) {
    State& s = *app.approval;
    if (!s.current) return;
    // Set from whether the send went through; a denial is counted in telemetry only in that case.
    s.answering = request::send(app, client, *s.current, decision);
    if (decision == ApprovalDecisionType::Deny && s.answering)
        telemetry::user_cancelled_action(app, "reject_approval");
}

}  // namespace qarv::approval
