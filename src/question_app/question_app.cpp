/*
 * Holds the state of the question dialog: which form waits, which is shown, and where the
 * selection stands. A callback is decoded by on_callback_call, put in the single waiting slot by
 * set_pending and moved to the screen by show_pending once the session is not paused and the user
 * has stopped typing. A form that is pushed out or cannot be shown is answered as cancelled,
 * except when one local form replaces another. Row numbers come from the question alone: options
 * first, then free text, then submit.
 */
#include "question_app/question_app.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include <asio/awaitable.hpp>

#include "common/error.hpp"
#include "event_loop/app.hpp"
#include "observability/log.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "utils/text.hpp"
#include "event_loop/view.hpp"

namespace qarv::question_app {

using observability::Level;
using server::json::Json;

namespace {

// Beyond this a duration means "for ever" without overflowing the clock.
constexpr std::uint64_t kMillisCap = 1'000'000'000'000ULL;

// Returns a pointer into the given object, so it is valid only while that object lives unchanged.
// A missing key, a value that is not a string and a parent that is not an object all give null.
const std::string* string_member(const Json& object, std::string_view key) {
    const Json* value = object.is_object() ? server::json::member(object, key) : nullptr;
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool session_paused(const app::App& app) {
    const auto kind = app.session.status.kind();
    return kind == app::Status::Kind::Starting || kind == app::Status::Kind::Halted;
}

// Owns copies of all it needs, because it runs on after the caller has returned. A failed request
// is logged and not repeated.
asio::awaitable<void> answer_task(std::shared_ptr<server::process::Client> client, std::string session_id,
                                  std::string callback_id, UserQuestionResult result, rt::InFlight::Guard guard) {
    try {
        (void)co_await client->request("callback/result",
                                       server::proto_questions::result_params(session_id, callback_id, result));
    } catch (const Error& e) {
        // Caught ahead of std::exception so the log gets the fuller text.
        observability::log(Level::Warn, kTarget, "failed to answer user_input callback", {{"error", e.full()}});
    } catch (const std::exception& e) {
        observability::log(Level::Warn, kTarget, "failed to answer user_input callback", {{"error", e.what()}});
    }
    // Reached after success and after a logged failure alike, so the task stops counting as in
    // flight either way.
    guard.release();
}

// The once-read typing pause; `reset_for_tests` clears it.
struct Debounce {
    std::mutex lock;
    std::optional<std::chrono::milliseconds> value;
};
// A function-local static is built on first use, and that step is thread-safe; the lock inside
// guards the value afterwards.
Debounce& debounce_slot() {
    static Debounce slot;
    return slot;
}

}  // namespace

// --- Rows ------------------------------------------------------------------------

bool has_other(const UserQuestion& q) { return !q.hide_other; }

// The free-text row follows the options. With 3 options they are rows 0 to 2 and free text is row
// 3; a multi-select question adds submit as row 4, so total_options is 5. With free text hidden,
// submit moves up to row 3 and the total is 4. These three functions have to agree on this layout.
std::optional<std::size_t> other_option_idx(const UserQuestion& q) {
    if (!has_other(q)) return std::nullopt;
    return q.options.size();
}

std::optional<std::size_t> submit_option_idx(const UserQuestion& q) {
    if (!q.multi_select) return std::nullopt;
    return q.options.size() + (has_other(q) ? 1 : 0);
}

std::size_t total_options(const UserQuestion& q) {
    return q.options.size() + (has_other(q) ? 1 : 0) + (q.multi_select ? 1 : 0);
}

// Null when the index is past the end, which includes a form without questions. The pointer is
// into s.questions and dies when that vector is replaced.
const UserQuestion* current_question(const QuestionApp& s) {
    return s.current_index < s.questions.size() ? &s.questions[s.current_index] : nullptr;
}

bool is_other_selected(const QuestionApp& s) {
    const UserQuestion* q = current_question(s);
    const auto other = q ? other_option_idx(*q) : std::nullopt;
    return other && s.selected_option == *other;
}

bool is_submit_selected(const QuestionApp& s) {
    const UserQuestion* q = current_question(s);
    const auto submit = q ? submit_option_idx(*q) : std::nullopt;
    return submit && s.selected_option == *submit;
}

// Returns a reference, so the empty case needs a string that outlives the call; hence the static.
const std::string& other_text(const QuestionApp& s, std::size_t index) {
    static const std::string empty;
    auto it = s.other_texts.find(index);
    return it == s.other_texts.end() ? empty : it->second;
}

// --- Timing ----------------------------------------------------------------------

std::chrono::milliseconds env_millis(const EnvLookup& env, std::string_view name, std::chrono::milliseconds fallback) {
    // An empty lookup function, an unset variable and a value that does not parse all lead to the
    // fallback.
    const std::optional<std::string> raw = env ? env(name) : std::nullopt;
    if (!raw) return fallback;
    const std::optional<std::uint64_t> ms = utils::text::parse_u64(*raw);
    if (!ms) return fallback;
    // Capped before the cast: 10^12 ms is 10^18 ns, which still fits a signed 64-bit nanosecond
    // count, while a full 64-bit value would not.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*ms, kMillisCap)));
}

namespace typing_debounce {

// The environment is read on the first call and the result kept, so later changes to the variable
// have no effect until reset_for_tests empties the slot.
std::chrono::milliseconds debounce() {
    auto& slot = debounce_slot();
    std::lock_guard guard(slot.lock);
    if (!slot.value) slot.value = env_millis(process_env(), kTypingGraceVar, kTypingGraceDefault);
    return *slot.value;
}

void reset_for_tests() {
    auto& slot = debounce_slot();
    std::lock_guard guard(slot.lock);
    slot.value.reset();
}

}  // namespace typing_debounce

// Read through s.env on each call, unlike the typing pause, which is kept after the first read.
std::chrono::milliseconds input_grace_period(const QuestionApp& s) {
    return env_millis(s.env, kInputGraceVar, kInputGraceDefault);
}

bool is_within_grace_period(const QuestionApp& s) {
    if (!s.shown_at) return false;
    const Instant now = s.clock();
    // A clock reading earlier than shown_at counts as zero time passed, so the form is still
    // within its grace period.
    const auto since = now > *s.shown_at ? now - *s.shown_at : Instant::duration::zero();
    // The comparison is strict: with a period of 500 ms, input at 499 ms is ignored and at 500 ms
    // accepted. A period of 0 turns the check off.
    return since < input_grace_period(s);
}

// Covers both places a callback form can be: the waiting slot and the open dialog.
bool callback_active(const app::App& app) {
    const QuestionApp& s = *app.question;
    return (s.pending && s.pending->first.is_callback()) || (s.open && s.source && s.source->is_callback());
}

// A form that waits while the session is starting or halted does not count, in line with
// show_pending, which refuses to show it then.
bool has_pending(const app::App& app) { return app.question->pending.has_value() && !session_paused(app); }

// Without a value there is nothing to wait for: either no form is waiting or no key has been
// pressed yet.
std::optional<Instant> typing_pause_deadline(const app::App& app) {
    if (!app.question->pending || !app.last_key_press) return std::nullopt;
    return *app.last_key_press + typing_debounce::debounce();
}

// --- Answers of forms that are not shown ----------------------------------------------

void send_result(app::App& app, server::process::Client& client, const QuestionSource& source,
                 UserQuestionResult result) {
    if (!source.is_callback()) return;
    // A callback that named no session is answered in the app's current one.
    const std::string session = !source.session_id.empty() ? source.session_id : app.session.id.value_or("");
    if (session.empty()) return;  // nothing to answer into
    if (!app.executor) {
        observability::log(Level::Error, kTarget, "user_input answer cannot be sent",
                           {{"callback_id", source.callback_id}});
        return;
    }
    // The guard is entered here rather than inside the task, so the answer counts as in flight
    // before the task first runs.
    rt::spawn(app.executor, answer_task(client.shared_from_this(), session, source.callback_id, std::move(result),
                                        app.in_flight.enter()));
}

// Sends the cancelled result to either kind of source; a local one without an answer function is
// passed over.
void answer_cancelled(app::App& app, server::process::Client& client, const QuestionSource& source) {
    UserQuestionResult cancelled;
    cancelled.cancelled = true;
    if (source.is_callback()) {
        send_result(app, client, source, std::move(cancelled));
    } else {
        if (source.answer) source.answer(app, client, std::move(cancelled));
    }
}

// --- Forms -------------------------------------------------------------------------

void on_callback_call(app::App& app, server::process::Client& client, const Json& params, bool repeated_key) {
    // Anything that is not a user_input callback is left alone without a log line or an answer.
    const Json* callback = params.is_object() ? server::json::member(params, "callback") : nullptr;
    if (callback == nullptr || !callback->is_object()) return;
    const Json* detail = server::json::member(*callback, "detail");
    const std::string* kind = detail ? string_member(*detail, "kind") : nullptr;
    if (kind == nullptr || *kind != "user_input") return;

    const std::string* id = string_member(*callback, "callbackId");
    // detail cannot be null here, because kind was found inside it.
    const Json* raw = server::json::member(*detail, "request");
    // Starts as an error, so an absent request takes the same path as one that fails to decode.
    server::record::Result<UserQuestionRequest> request =
        tl::unexpected(server::record::DecodeError{"missing field `request`"});
    if (raw != nullptr) request = server::proto_questions::decode_request(*raw, repeated_key);
    if (id == nullptr || !request) {
        observability::log(Level::Warn, kTarget, "user_input callback missing callbackId or request",
                           {{"callback_id", id ? *id : std::string()},
                            {"error", id == nullptr ? std::string("missing callbackId") : request.error().message}});
        if (id == nullptr) return;  // nothing to answer
    }
    const std::string* own = string_member(*callback, "sessionId");
    // The session id may be empty; send_result then fills in the app's own.
    QuestionSource source = QuestionSource::callback(*id, own ? *own : std::string());
    // One that cannot be shown is answered at once: the agent must not wait for ever.
    if (!request || request->questions.empty()) {
        answer_cancelled(app, client, source);
        return;
    }
    if (const std::string* title = string_member(*callback, "title"))
        app.view->loading.begin_action_required(*title);
    set_pending(app, client, std::move(source), std::move(*request));
    // May leave the form waiting if the user is typing or the session is paused.
    show_pending(app, client);
}

// There is one waiting slot, so a newcomer pushes out the form already there. If either of the two
// is a callback the old one is answered as cancelled, since an agent may be waiting for it.
void set_pending(app::App& app, server::process::Client& client, QuestionSource source, UserQuestionRequest request) {
    QuestionApp& s = *app.question;
    if (s.pending) {
        QuestionSource replaced = std::move(s.pending->first);
        // Emptied before the cancelled answer goes out, so a local answer function does not find
        // the old form still waiting.
        s.pending.reset();
        // A local form replaced by a local one is the same question asked
        // again: only the user's own answer may be sent for it.
        if (replaced.is_callback() || source.is_callback()) answer_cancelled(app, client, replaced);
    }
    s.pending.emplace(std::move(source), std::move(request));
}

void show_pending(app::App& app, server::process::Client& client) {
    QuestionApp& s = *app.question;
    if (!s.pending || session_paused(app)) return;
    const Instant now = s.clock();
    // Holds the form back while keys are still coming in, so that a keystroke meant for the prompt
    // does not land on an option. The form stays in the slot for a later call.
    if (auto deadline = typing_pause_deadline(app); deadline && now < *deadline) return;
    auto [source, request] = std::move(*s.pending);
    // Moving the contents out leaves the optional engaged with emptied values, so it has to be
    // reset explicitly.
    s.pending.reset();
    // Callback forms without questions are turned away earlier; this also covers a form that
    // reached the slot through set_pending directly.
    if (request.questions.empty()) {
        answer_cancelled(app, client, source);
        return;
    }
    app.notifier.action_required();
    // Another form is still on screen. Its source is detached before the answer goes out, and the
    // rule for two local forms is the same as in set_pending.
    if (s.open && s.source) {
        QuestionSource replaced = std::move(*s.source);
        s.source.reset();
        if (replaced.is_callback() || source.is_callback()) answer_cancelled(app, client, replaced);
    }
    s.open = true;
    s.source = std::move(source);
    s.questions = std::move(request.questions);
    s.footer_note = std::move(request.footer_note);
    s.viewport = Viewport{};
    s.option_rows.clear();
    s.press_row.reset();
    s.current_index = 0;
    s.selected_option = 0;
    // These maps are keyed by question index, so entries left from the last form would be taken
    // for answers to the new questions, and all_answered would count them.
    s.answers.clear();
    s.selections.clear();
    s.other_texts.clear();
    s.cursor = 0;
    // Starts the grace period in which select and cancel are ignored.
    s.shown_at = now;
}

// --- Navigation --------------------------------------------------------------------

void set_selected_option(app::App& app, std::size_t row) {
    QuestionApp& s = *app.question;
    s.selected_option = row;
    // Puts the cursor at the end of the text typed for the current question, counted in bytes. The
    // viewport is not moved here; navigate_to_option adds that.
    s.cursor = other_text(s, s.current_index).size();
}

void navigate_to_option(app::App& app, std::size_t row) {
    set_selected_option(app, row);
    app.question->viewport.follow_selection();
}

void move_up(app::App& app) {
    const QuestionApp& s = *app.question;
    const UserQuestion* q = current_question(s);
    const std::size_t rows = q ? total_options(*q) : 0;
    if (rows == 0) return;
    // Adding rows before subtracting keeps the unsigned value from wrapping below zero: with 5
    // rows and row 0 selected, (5 + 0 - 1) % 5 gives row 4. The inner remainder brings a selection
    // past the end back into range.
    navigate_to_option(app, (rows + s.selected_option % rows - 1) % rows);
}

void move_down(app::App& app) {
    const QuestionApp& s = *app.question;
    const UserQuestion* q = current_question(s);
    const std::size_t rows = q ? total_options(*q) : 0;
    if (rows == 0) return;
    navigate_to_option(app, (s.selected_option + 1) % rows);
}

// Finds the row to select on returning to a question: the first ticked one for multi-select, else
// the row of the saved answer. Labels are compared by text, so of two equal labels the first wins.
// Row 0 is the default when nothing was saved or matches.
std::size_t restore_cursor(const QuestionApp& s, std::size_t index) {
    if (index >= s.questions.size()) return 0;
    const UserQuestion& q = s.questions[index];
    if (q.multi_select) {
        auto it = s.selections.find(index);
        return it == s.selections.end() || it->second.empty() ? 0 : *it->second.begin();
    }
    auto saved = s.answers.find(index);
    if (saved == s.answers.end()) return 0;
    if (saved->second.second) return other_option_idx(q).value_or(0);
    for (std::size_t i = 0; i < q.options.size(); ++i)
        if (q.options[i].label == saved->second.first) return i;
    return 0;
}

void switch_question(app::App& app, std::size_t index) {
    QuestionApp& s = *app.question;
    if (index >= s.questions.size()) return;
    // Set before navigating, because the cursor is placed by the text of the current question.
    s.current_index = index;
    navigate_to_option(app, restore_cursor(s, index));
}

void next_question(app::App& app) {
    const std::size_t n = app.question->questions.size();
    // Also guards the remainder below against division by zero.
    if (n == 0) return;
    switch_question(app, (app.question->current_index + 1) % n);
}

void prev_question(app::App& app) {
    const std::size_t n = app.question->questions.size();
    if (n == 0) return;
    // Adding n first avoids an unsigned wrap: with 3 questions, going back from 0 gives (0 + 3 -
    // 1) % 3 = 2.
    switch_question(app, (app.question->current_index + n - 1) % n);
}

}  // namespace qarv::question_app
