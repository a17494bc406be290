/*
 * Drives the saved-session list from key press to finished resume, delete or cancel. Keys change
 * the shared picker state and start request coroutines; each of those turns its reply or failure
 * into an Event, and apply_event brings that back into the app. The shown transcript doubles as
 * the preview area, so begin takes a snapshot before the first row is shown, and notice::close
 * puts it back unless a resume replaced the conversation. Replies can arrive after the user has
 * moved on, so handlers check `open`, `generation` or `resuming` before they touch the transcript.
 */
#include "resume_picker/resume_picker.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/message_id.hpp"
#include "common/utf8.hpp"
#include "rt/deliver.hpp"
#include "event_loop/app.hpp"
#include "event_loop/event_handler.hpp"
#include "message_queue/requests.hpp"
#include "observability/log.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "server/screen_request.hpp"
#include "startup/attach.hpp"
#include "startup/banners.hpp"
#include "startup/worktree/worktree.hpp"
#include "subagents/subagents.hpp"
#include "transcript/local.hpp"
#include "transcript/positions.hpp"
#include "transcript/turn_summary.hpp"
#include "ui/selection/state.hpp"
#include "message_queue/events.hpp"
#include "event_loop/todo_tracker.hpp"
#include "event_loop/view.hpp"

namespace qarv::resume_picker {

namespace picker_detail {

constexpr const char* kTarget = "qarv_rs::resume_picker";
// Caps the history asked for by a preview only; a resume builds its params elsewhere and does not
// use it.
constexpr std::uint64_t kPreviewLimit = 200;

using Kind = decltype(Event::kind);

// Ctrl, Alt and Super rule a key out, so Ctrl+D does not count as the delete key. Shift is not
// checked.
bool plain_letter(const tui::KeyEvent& key, char32_t c) {
    using namespace tui::mods;
    return key.code.type == tui::KeyCode::Type::Char && key.code.value == c &&
           (key.modifiers & (kControl | kAlt | kSuper)) == 0;
}

// False for every row while the app has no session id yet.
bool is_current(const app::App& app, const std::string& id) { return app.session.id && *app.session.id == id; }

// Points into `sessions`, so the result must not be used after the list is replaced or a row is
// erased. Null when the list is empty or the index lies past its end.
const Session* selected_row(const app::App& app) {
    const auto& s = *app.resume_picker;
    return s.selected < s.sessions.size() ? &s.sessions[s.selected] : nullptr;
}

// The failure's outermost message.
std::string outermost(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->message();
    return e.what();
}

// Logs the full what(), whereas the list and delete failures shown to the user carry only the
// outermost message.
void log_failed(const std::exception& e) {
    observability::log(observability::Level::Warn, kTarget, "session read or resume failed", {{"err", e.what()}});
}

// One request whose reply carries a session state; nothing when it fails or
// the state does not decode.
asio::awaitable<std::optional<PublicSessionState>> read_state(std::shared_ptr<server::process::Client> client,
                                                              std::string method, Json params) {
    // Stays empty when the request throws, which keeps a failed request apart from a reply that
    // has no usable state. Callers get nothing in both cases and word the failure themselves.
    std::optional<Json> reply;
    try {
        reply = co_await server::screen_request::request(*client, std::move(method), std::move(params));
    } catch (const std::exception& e) {
        log_failed(e);
    }
    if (!reply) co_return std::nullopt;
    co_return request::state(std::move(*reply));
}

// The guard lives in this coroutine while `work` runs and then moves into the event, so the task
// stays counted until the loop has the result. There is no handler here: `work` has to turn its
// own request failures into an event.
asio::awaitable<void> run(rt::Sender<Event> sender, rt::InFlight::Guard guard, asio::awaitable<Kind> work) {
    Kind kind = co_await std::move(work);
    // Named first: GCC 12 mishandles an aggregate temporary inside a co_await.
    Event ev{std::move(guard), std::move(kind)};
    co_await rt::deliver(std::move(ev), std::move(sender));
}

void apply_sessions(app::App& app, server::process::Client& client, std::vector<Session> rows) {
    auto& s = *app.resume_picker;
    // A list for a picker that was cancelled meanwhile is not shown.
    if (!s.open) return;
    // Rows from request::sessions come newest first, so this picks the folder of the newest
    // session that names one.
    s.folder.reset();
    for (const auto& row : rows) {
        if (row.cwd) {
            s.folder = row.cwd;
            break;
        }
    }
    s.sessions = std::move(rows);
    if (s.sessions.empty()) {
        // Closing comes first because it swaps the saved transcript back in; the message is then
        // added to the transcript the user keeps.
        notice::close(app);
        notice::result(app, "No sessions found for this directory.");
        return;
    }
    // Starts on the running session when it is listed, otherwise on the first row. Without a
    // session id the index stays at the 0 set by begin.
    if (app.session.id) {
        const auto it = std::find_if(s.sessions.begin(), s.sessions.end(),
                                     [&](const Session& row) { return row.id == *app.session.id; });
        s.selected = it == s.sessions.end() ? 0 : static_cast<std::size_t>(it - s.sessions.begin());
    }
    // Sends no request when the running session is selected and nothing has been previewed yet,
    // since its conversation is already on screen.
    preview(app, client);
}

void apply_deleted(app::App& app, server::process::Client& client, event::Deleted ev) {
    auto& s = *app.resume_picker;
    // Cleared on success and on failure alike; until then handle_key ignores every key.
    s.deleting.reset();
    if (ev.error) {
        const std::string text = fmt::format("Failed to delete session: {}", *ev.error);
        // Goes into the saved transcript, because the next preview would replace anything added to
        // the shown one. The user sees it once the picker closes.
        notice::behind(app, [&](app::App& a) { notice::error(a, text); });
        return;
    }
    std::erase_if(s.sessions, [&](const Session& row) { return row.id == ev.id; });
    // Keeps the index inside the shortened list: with three rows and the last one (2) deleted, two
    // remain and the selection becomes min(2, 1) = 1.
    s.selected = std::min(s.selected, s.sessions.empty() ? 0 : s.sessions.size() - 1);
    notice::result(app, fmt::format("Deleted session `{}`.", transcript::local::short_id(ev.id)));
    if (s.sessions.empty()) {
        notice::close(app);
        notice::result(app, "No saved sessions left for this directory.");
        drop_initial_prompt(app);
        return;
    }
    preview(app, client);
}

void apply_resumed(app::App& app, server::process::Client& client, event::Resumed ev) {
    // A picker closed in the meantime has already given up its pending resume, so the late reply
    // stops here before it can switch sessions.
    if (!notice::finish_resume(app)) return;
    auto& s = *app.resume_picker;
    const PublicSessionState& state = ev.state;
    // Does not go through notice::close: the old transcript must not come back, as load_history
    // below fills in the resumed one. With `open` false, late previews are dropped too.
    s.open = false;
    s.saved.reset();
    client.set_active_session(ev.id);
    app.set_session_id(ev.id);
    app.notifier.set_default_title(state.session.title.value_or(""));
    s.attached = true;
    app.session.current_turn_id.reset();
    // Takes the session's own token counts as the baseline when the state has them, otherwise the
    // counts gathered by the app so far.
    if (const auto& usage = state.session.token_usage) {
        app.usage_baseline = app::UsageBaseline{usage->input_tokens, usage->output_tokens, usage->total_tokens};
    } else {
        const auto& st = app.stats;
        // Unsigned addition wraps on overflow, and a wrapped sum is smaller than either operand. A
        // prompt count of 2^64 - 10 plus 20 gives 10, which is below the prompt count, so the
        // total is pinned to UINT64_MAX.
        const std::uint64_t total = st.session_prompt_tokens + st.session_completion_tokens;
        app.usage_baseline = app::UsageBaseline{st.session_prompt_tokens, st.session_completion_tokens,
                                                total < st.session_prompt_tokens ? UINT64_MAX : total};
    }
    event_handler::end_narration(app, client);
    turn_summary::cancel(app.narrator);
    app.queue->clear();
    subagents::view::reset_views(app);
    app.subagents->seed_snapshot(state.child_sessions);
    subagents::list::refresh(app);
    // These ids belong to the conversation being replaced, so they go before load_history rebuilds
    // the transcript and calls expand_rebuilt_tools.
    app.view->expanded_ids.clear();
    app.todos->seed_from_history(state.history);
    notice::load_history(app, state);
    // The resumed session's folder; a tracked worktree's wins over it.
    if (state.session.cwd) app.session_cwd = *state.session.cwd;
    worktree::track_state(app, state);
    startup::banners::rebuild_custom_tools_deprecation(app);
    app.set_status(app::Status::idle());
    notice::result(app, fmt::format("Resumed session `{}`", transcript::local::short_id(ev.id)));
    // Sending comes last, after the client, the session id and the transcript have all been
    // switched; otherwise a prompt could go out while the app is still half in the old session.
    message_queue::requests::flush_pending(app, client);
    event_handler::process_initial_prompt(app, client);
}

void apply_failed(app::App& app, event::Failed ev) {
    auto& s = *app.resume_picker;
    // An overtaken preview's failure: the newer preview is still on its way.
    if (ev.generation && *ev.generation != s.generation) return;
    // Nothing is reported once the picker is closed; finish_resume does nothing if the hold was
    // already given back.
    if (!s.open) {
        notice::finish_resume(app);
        return;
    }
    // A failed list, resume or current preview ends the whole picker. The error is added after the
    // restore so that it stays visible in the user's own transcript.
    notice::close(app);
    notice::error(app, ev.text);
    drop_initial_prompt(app);
}

// Call this after the transcript's contents were swapped: it reads the new size, and layouts
// cached for the old messages no longer apply.
void restart_layout(app::App& app) {
    app.view->cache.start_history(app.view->transcript.size());
    app.view->cache.invalidate_layouts();
}

}  // namespace picker_detail

void begin(app::App& app) {
    auto& s = *app.resume_picker;
    // Overtakes any preview still in flight from an earlier opening, whose reply would otherwise
    // pass the `open` check.
    ++s.generation;
    s.open = true;
    s.sessions.clear();
    s.folder.reset();
    s.detached = s.previewed = s.resuming = false;
    s.resume_hold.release();
    s.selected = s.scroll = 0;
    s.confirm_delete.reset();
    s.deleting.reset();
    // Taken before this opening has any rows, so none of its previews can end up in the restore
    // point.
    s.saved = app.view->transcript.snapshot();
}

void open(app::App& app, server::process::Client& client) {
    begin(app);
    auto call = request::call(app, client);
    if (!call) return;
    std::optional<std::string> cwd;
    // With no directory `cwd` stays empty, and list_params sends it as an explicit null.
    if (const std::string* dir = app.session_directory()) cwd = *dir;
    // Copied out first: the next statement moves from *call, and the order in which function
    // arguments are evaluated is not fixed.
    auto client_ptr = call->client;
    request::spawn(std::move(*call), request::list(std::move(client_ptr), std::move(cwd)));
}

void open_listed(app::App& app, server::process::Client& client, const Json& listed) {
    if (!std::holds_alternative<startup::StartupResume::Picker>(app.resume.choice)) return;
    // Changed before the list is applied, so a second reply fails the check above and cannot
    // reopen the picker.
    app.resume.choice = startup::StartupResume::New{};
    begin(app);
    picker_detail::apply_sessions(app, client, request::sessions(listed));
}

void handle_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key) {
    using picker_detail::plain_letter;
    using Type = tui::KeyCode::Type;
    auto& s = *app.resume_picker;
    if (s.deleting) return;
    const Type type = key.code.type;
    if (type == Type::Up || plain_letter(key, U'k')) {
        navigate(app, client, false);
    } else if (type == Type::Down || plain_letter(key, U'j')) {
        navigate(app, client, true);
    } else if (plain_letter(key, U'd')) {
        delete_session(app, client);
    } else if (type == Type::Enter) {
        // A pending confirmation holds Enter back; the refusal on the current session does not.
        if (s.confirm_delete && !picker_detail::is_current(app, *s.confirm_delete)) return;
        resume(app, client);
    } else if (type == Type::Esc) {
        // The first Esc only withdraws the confirmation; the next one leaves the picker.
        if (s.confirm_delete) {
            s.confirm_delete.reset();
            return;
        }
        notice::close(app);
        notice::result(app, "Resume cancelled.");
        // A cancelled choice leaves no session picked for the command line's prompt, so it must
        // not be sent later.
        drop_initial_prompt(app);
    }
}

void apply_event(app::App& app, server::process::Client& client, Event event) {
    using namespace picker_detail;
    // `event` is this function's own copy, so each branch can move the payload out of it.
    std::visit(
        [&](auto& ev) {
            using T = std::decay_t<decltype(ev)>;
            if constexpr (std::is_same_v<T, event::Sessions>) {
                apply_sessions(app, client, std::move(ev.rows));
            } else if constexpr (std::is_same_v<T, event::Preview>) {
                const auto& s = *app.resume_picker;
                // Suppose begin sets the generation to 1 and two quick moves raise it to 2 and
                // then 3: the reply tagged 2 is ignored even if it arrives last, and only the one
                // tagged 3 is shown.
                if (s.open && ev.generation == s.generation) notice::load_history(app, ev.state);
            } else if constexpr (std::is_same_v<T, event::Resumed>) {
                apply_resumed(app, client, std::move(ev));
            } else if constexpr (std::is_same_v<T, event::Deleted>) {
                apply_deleted(app, client, std::move(ev));
            } else {
                // Only Failed is left for this branch; a new event type without a branch of its
                // own would not compile here.
                apply_failed(app, std::move(ev));
            }
        },
        event.kind);
}

void navigate(app::App& app, server::process::Client& client, bool down) {
    auto& s = *app.resume_picker;
    const std::size_t n = s.sessions.size();
    if (n == 0) return;
    // Wraps at both ends. With three rows, down from 2 computes 3 >= 3 and goes to 0, and up from
    // 0 goes to 2. An index beyond the list also goes to the last row on the way up.
    s.selected = down ? (s.selected + 1 >= n ? 0 : s.selected + 1) : (s.selected == 0 || s.selected > n ? n - 1 : s.selected - 1);
    // Moving by key makes the list follow the selection again, and a confirmation armed for the
    // row just left must not carry over.
    s.detached = false;
    s.confirm_delete.reset();
    preview(app, client);
}

void preview(app::App& app, server::process::Client& client) {
    auto& s = *app.resume_picker;
    notice::scroll_to_bottom(app);
    const Session* row = picker_detail::selected_row(app);
    if (row == nullptr) return;
    // Until the first preview the running session is what the transcript shows. Once another
    // session has replaced it, coming back to this row has to load it like any other.
    if (picker_detail::is_current(app, row->id) && !s.previewed) return;
    // Also tells notice::close that the shown transcript is no longer the user's own.
    s.previewed = true;
    ++s.generation;
    if (!s.sender || !app.executor) return;
    auto guard = app.commit_started();
    // The id and the generation are copied into the coroutine, so the task does not depend on
    // `row` or on later changes to the picker.
    rt::spawn(app.executor,
              request::preview(client.shared_from_this(), *s.sender, std::move(guard), row->id, s.generation));
}

void delete_session(app::App& app, server::process::Client& client) {
    auto& s = *app.resume_picker;
    const Session* row = picker_detail::selected_row(app);
    if (row == nullptr) return;
    if (picker_detail::is_current(app, row->id)) {
        // Marks the row but never leads to a delete: a second `d` on the running session takes
        // this same branch again.
        s.confirm_delete = row->id;
        return;
    }
    if (s.confirm_delete == row->id) {
        s.confirm_delete.reset();
        auto call = request::call(app, client);
        if (!call) return;
        // Set only once a task is certain to start. Without one no Deleted event would arrive, and
        // the keys would stay blocked.
        s.deleting = row->id;
        auto client_ptr = call->client;
        request::spawn(std::move(*call), request::delete_session(std::move(client_ptr), row->id));
        return;
    }
    s.confirm_delete = row->id;
}

void resume(app::App& app, server::process::Client& client) {
    auto& s = *app.resume_picker;
    const Session* row = picker_detail::selected_row(app);
    if (row == nullptr || s.resuming) return;
    auto call = request::call(app, client);
    if (!call) return;
    s.resuming = true;
    // A second count besides the one in `call`. The loop releases the event's count before
    // apply_event runs, so this one keeps the resume counted until finish_resume is reached.
    s.resume_hold = app.commit_started();
    Json params = startup::attach::resume_params(row->id, app.agent_config);
    auto client_ptr = call->client;
    request::spawn(std::move(*call), request::resume(std::move(client_ptr), std::move(params), row->id));
}

void wheel(app::App& app, bool up) {
    auto& s = *app.resume_picker;
    if (s.sessions.empty()) return;
    s.detached = true;
    // `scroll` is unsigned, so the upward step stops at 0 instead of wrapping: 5 becomes 3, and 1
    // becomes 0.
    s.scroll = up ? (s.scroll < 2 ? 0 : s.scroll - 2) : s.scroll + 2;
}

void drop_initial_prompt(app::App& app) {
    app.initial_prompt.reset();
    app.teleport_requested = false;
}

namespace request {

std::optional<Call> call(app::App& app, server::process::Client& client) {
    const auto& s = *app.resume_picker;
    if (!s.sender || !app.executor) return std::nullopt;
    // Takes an in-flight count right away, so the result should go straight to spawn, which passes
    // the guard on to the event.
    return Call{client.shared_from_this(), *s.sender, app.commit_started(), app.executor};
}

std::vector<Session> sessions(const Json& reply) {
    std::vector<Session> rows;
    const Json* items = server::json::member(reply, "items");
    if (items == nullptr || !items->is_array()) return rows;
    for (const Json& item : *items) {
        // An element that is not an object or has no string id is left out by itself; the rest of
        // the list is still used.
        if (!item.is_object()) continue;
        const Json* id = server::json::member(item, "id");
        if (id == nullptr || !id->is_string()) continue;
        Session row;
        row.id = id->get<std::string>();
        if (const Json* t = server::json::member(item, "title"); t && t->is_string()) row.title = t->get<std::string>();
        if (const Json* p = server::json::member(item, "preview"); p && p->is_string())
            row.preview = p->get<std::string>();
        if (const Json* u = server::json::member(item, "updatedAt")) {
            if (u->is_number_unsigned()) {
                // A non-negative time may be stored as an unsigned or a signed integer, and both
                // are accepted. Values such as -5, 1.5 or a string leave the default 0.
                row.updated_at = u->get<std::uint64_t>();
            } else if (u->is_number_integer() && u->get<std::int64_t>() >= 0) {
                row.updated_at = static_cast<std::uint64_t>(u->get<std::int64_t>());
            }
        }
        if (const Json* c = server::json::member(item, "cwd"); c && c->is_string()) row.cwd = c->get<std::string>();
        rows.push_back(std::move(row));
    }
    // Rows without a usable time carry 0 and therefore sort to the end.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Session& a, const Session& b) { return a.updated_at > b.updated_at; });
    return rows;
}

std::optional<PublicSessionState> state(Json reply) {
    if (!reply.is_object()) return std::nullopt;
    auto it = reply.find("state");
    if (it == reply.end()) return std::nullopt;
    // `reply` is taken by value so that the possibly large state can be moved out of it instead of
    // copied.
    auto decoded = server::types::take_state(std::move(*it));
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

Json list_params(const std::optional<std::string>& cwd) {
    Json params = Json::object();
    params["cwd"] = cwd ? Json(*cwd) : Json(nullptr);
    return params;
}

Json preview_params(const std::string& id) {
    Json params = Json::object();
    params["sessionId"] = id;
    // The one string-and-value pair makes this an object, {"limit": 200}, not an array.
    params["history"] = Json{{"limit", picker_detail::kPreviewLimit}};
    params["turns"] = nullptr;
    return params;
}

Json delete_params(const std::string& id) {
    Json params = Json::object();
    params["sessionId"] = id;
    return params;
}

// The call's client pointer is not handed on: `work` must hold its own, as the coroutines below do
// by taking it by value.
void spawn(Call call, asio::awaitable<decltype(Event::kind)> work) {
    auto ex = call.executor;
    rt::spawn(ex, picker_detail::run(std::move(call.sender), std::move(call.guard), std::move(work)));
}

asio::awaitable<decltype(Event::kind)> list(std::shared_ptr<server::process::Client> client,
                                            std::optional<std::string> cwd) {
    std::optional<std::string> failure;
    Json reply;
    try {
        reply = co_await server::screen_request::request(*client, "session/list", list_params(cwd));
    } catch (const std::exception& e) {
        failure = picker_detail::outermost(e);
    }
    // Carries no generation, so apply_failed never treats it as an overtaken preview.
    if (failure) co_return event::Failed{fmt::format("Failed to list sessions: {}", *failure), std::nullopt};
    co_return event::Sessions{sessions(reply)};
}

asio::awaitable<void> preview(std::shared_ptr<server::process::Client> client, rt::Sender<Event> sender,
                              rt::InFlight::Guard guard, std::string id, std::uint64_t generation) {
    // Ends like picker_detail::run but delivers its own event, and tags success and failure alike
    // with the generation it was started for.
    auto state = co_await picker_detail::read_state(std::move(client), "session/read", preview_params(id));
    // Both arms are spelled out as Kind because a conditional expression needs one common type.
    picker_detail::Kind kind = state ? picker_detail::Kind(event::Preview{std::move(*state), generation})
                                     : picker_detail::Kind(event::Failed{"Failed to load session preview.", generation});
    Event ev{std::move(guard), std::move(kind)};
    co_await rt::deliver(std::move(ev), std::move(sender));
}

asio::awaitable<decltype(Event::kind)> delete_session(std::shared_ptr<server::process::Client> client,
                                                      std::string id) {
    std::optional<std::string> failure;
    try {
        (void)co_await server::screen_request::request(*client, "session/delete", delete_params(id));
    } catch (const std::exception& e) {
        failure = picker_detail::outermost(e);
    }
    // An error travels inside Deleted rather than as Failed: apply_failed would close the picker
    // and would not clear `deleting`.
    co_return event::Deleted{std::move(id), std::move(failure)};
}

asio::awaitable<decltype(Event::kind)> resume(std::shared_ptr<server::process::Client> client, Json params,
                                              std::string id) {
    auto state = co_await picker_detail::read_state(std::move(client), "session/resume", std::move(params));
    // The text stays general; read_state has already logged the cause of a failed request.
    if (!state) co_return event::Failed{"Failed to resume session.", std::nullopt};
    co_return event::Resumed{std::move(*state), std::move(id)};
}

}  // namespace request

void notice::result(app::App& app, std::string_view text) {
    transcript::local::add_command_result(app.view->transcript, message_id::make(), text);
}

void notice::error(app::App& app, std::string_view text) {
    transcript::local::add_command_error(app.view->transcript, message_id::make(), text);
}

void notice::close(app::App& app) {
    auto& s = *app.resume_picker;
    // Comes first so that a resume reply still on its way finds nothing pending and is dropped.
    finish_resume(app);
    s.open = false;
    scroll_to_bottom(app);
    // Emptied as it is read, so closing again finds nothing saved and leaves the transcript alone.
    auto saved = std::exchange(s.saved, std::nullopt);
    if (!saved) return;
    auto& t = app.view->transcript;
    // After a preview the shown messages belong to another session, and the snapshot replaces them
    // completely.
    if (s.previewed) {
        t.restore(std::move(*saved));
    } else {
        // Local messages added while nothing was previewed stay where they are.
        auto kept = transcript::local::positions::preserve(t);
        t.restore(std::move(*saved));
        transcript::local::positions::restore(t, std::move(kept));
    }
    picker_detail::restart_layout(app);
    startup::banners::rebuild_custom_tools_deprecation(app);
}

void notice::behind(app::App& app, const std::function<void(app::App&)>& change) {
    auto& s = *app.resume_picker;
    if (!s.saved) {
        change(app);
        return;
    }
    auto& t = app.view->transcript;
    // `change` works on app.view->transcript, so the saved one is swapped in for the call, saved
    // again with the change in it, and the preview is put back last.
    transcript::Snapshot shown = t.snapshot();
    t.restore(std::move(*s.saved));
    change(app);
    s.saved = t.snapshot();
    t.restore(std::move(shown));
}

bool notice::finish_resume(app::App& app) {
    auto& s = *app.resume_picker;
    // Reads and clears the flag in one step, so the hold is given back once, whichever of a reply,
    // a failure or a close gets here first.
    if (!std::exchange(s.resuming, false)) return false;
    app.commit_finished(s.resume_hold);
    return true;
}

void notice::load_history(app::App& app, const PublicSessionState& state) {
    scroll_to_bottom(app);
    app.view->transcript.load_snapshot(state);
    // Has to follow load_snapshot, because it starts the layout from the transcript's new size.
    picker_detail::restart_layout(app);
    app.expand_rebuilt_tools();
}

void notice::scroll_to_bottom(app::App& app) {
    ui::selection::state::cancel_drag(*app.selection);
    app.selection->selection.reset();
    // Offsets count from the bottom, so 0 means the newest line; the scroll target is set too,
    // which leaves no scrolling under way.
    app.view->scroll_offset = app.view->scroll_target = 0;
    app.view->anchor.reset();
}

void notice::rebase(app::App& app, const PublicSessionState& state) {
    auto& t = app.view->transcript;
    // A snapshot can only be taken from the live transcript, so `state` is loaded there briefly,
    // captured as the restore point, and the shown messages are then put back.
    transcript::Snapshot shown = t.snapshot();
    t.load_snapshot(state);
    app.resume_picker->saved = t.snapshot();
    t.restore(std::move(shown));
}

}  // namespace qarv::resume_picker
