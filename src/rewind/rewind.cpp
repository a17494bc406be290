/*
 * Lets the user step back through earlier prompts, pick one, and continue the conversation from
 * there, in place or as a fork. Moving to a message first asks the server about it, and the rewind
 * state changes only when the Selected event arrives. Choosing then takes two steps, first what to
 * restore and then where to continue, before the confirm task is sent. Its Done event replaces the
 * session, the transcript and the composer text together. Each task holds one in-flight count,
 * which apply_event gives back after handling the result.
 */
#include "rewind/rewind.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/message_id.hpp"
#include "composer/completion_manager.hpp"
#include "rt/deliver.hpp"
#include "composer/inline_images.hpp"
#include "composer/long_paste.hpp"
#include "event_loop/app.hpp"
#include "resume_picker/resume_picker.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "server/screen_request.hpp"
#include "startup/worktree/worktree.hpp"
#include "transcript/local.hpp"
#include "composer/chat_input.hpp"
#include "message_queue/events.hpp"
#include "event_loop/todo_tracker.hpp"
#include "event_loop/view.hpp"

namespace qarv::rewind {

namespace rewind_detail {

constexpr std::uint64_t kToastSeconds = 5;
using Kind = decltype(Event::kind);

std::string outermost(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->message();
    return e.what();
}

// The position of the target among the user messages.
std::optional<std::size_t> target_row(const app::App& app, const std::vector<transcript::UserMessage>& messages) {
    // Searches by id because positions shift when the transcript changes. Nothing is returned
    // without a target or when its message is gone; prev then starts from the newest message and
    // next does nothing.
    const auto& target = app.rewind->target;
    if (!target) return std::nullopt;
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (messages[i].id == *target) return i;
    return std::nullopt;
}

bool is_char(const tui::KeyEvent& key, char32_t c) {
    return key.code.type == tui::KeyCode::Type::Char && key.code.value == c;
}

void apply_selected(app::App& app, event::Selected ev) {
    auto& r = *app.rewind;
    r.open = true;
    r.target = std::move(ev.entry_id);
    r.message = std::move(ev.text);
    r.has_file_changes = ev.has_file_changes;
    // A choice half made for the previous message must not apply to the new one, so the first
    // question is asked again.
    reset_to_action(app);
    app.view->pending_jump = ev.index;
}

void apply_failed(app::App& app, event::Failed ev) {
    // Only a failed confirm unlocks choosing; a failed read says nothing about a confirm that may
    // still be running.
    if (ev.confirm) app.rewind->confirm_in_flight = false;
    app.show_toast(std::move(ev.text), app::ToastLevel::Error, kToastSeconds);
    // Without a target no message was ever selected, so there is nothing to return to. Otherwise
    // the earlier selection stays open after the toast.
    if (!app.rewind->target) quit(app);
}

}  // namespace rewind_detail

// With no target set, prev selects the newest user message, which makes it the entry point as
// well.
void start(app::App& app, server::process::Client& client) { prev(app, client); }

void prev(app::App& app, server::process::Client& client) {
    // No stepping back while a turn is running.
    if (app.session.status.busy_since()) return;
    const auto messages = app.view->transcript.user_messages();
    if (messages.empty()) return;
    if (auto n = rewind_detail::target_row(app, messages)) {
        if (*n == 0) {
            // The oldest message: the transcript shows its top.
            app.view->scroll_offset = app.view->scroll_target = utils::scroll::kMaxRow;
            app.view->anchor.reset();
            return;
        }
        request::select(app, client, messages, *n - 1);
        return;
    }
    request::select(app, client, messages, messages.size() - 1);
}

void next(app::App& app, server::process::Client& client) {
    if (!app.rewind->open) return;
    const auto messages = app.view->transcript.user_messages();
    auto n = rewind_detail::target_row(app, messages);
    // Stops at the newest message instead of wrapping: with five messages and row 4 selected, 5 <
    // 5 fails and nothing is sent.
    if (n && *n + 1 < messages.size()) request::select(app, client, messages, *n + 1);
}

void handle_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key) {
    using rewind_detail::is_char;
    using Type = tui::KeyCode::Type;
    auto& r = *app.rewind;
    const Type type = key.code.type;
    const std::size_t n = options(r).size();
    const bool choosing = type == Type::Enter || is_char(key, U'1') || is_char(key, U'2');
    // One rewind at a time.
    if (choosing && r.confirm_in_flight) return;
    if (type == Type::Left) {
        prev(app, client);
    } else if (type == Type::Right) {
        next(app, client);
    } else if (type == Type::Esc) {
        // In the second step Esc returns to the first question; in the first step it moves on to
        // the next older message.
        if (r.confirming) {
            reset_to_action(app);
        } else {
            prev(app, client);
        }
    } else if (type == Type::Up || is_char(key, U'k')) {
        // Wraps within the options on show, and an index beyond them goes to the last one.
        if (n > 0) r.selected = r.selected == 0 || r.selected >= n ? n - 1 : r.selected - 1;
    } else if (type == Type::Down || is_char(key, U'j')) {
        if (n > 0) r.selected = r.selected + 1 >= n ? 0 : r.selected + 1;
    } else if (type == Type::Enter) {
        choose(app, client, r.selected);
    } else if (is_char(key, U'1')) {
        choose(app, client, 0);
    } else if (is_char(key, U'2')) {
        choose(app, client, 1);
    } else if (is_char(key, U'q')) {
        quit(app);
    }
}

void choose(app::App& app, server::process::Client& client, std::size_t index) {
    auto& r = *app.rewind;
    if (index >= options(r).size()) return;
    r.selected = index;
    if (!r.confirming) {
        // The index has a different meaning in each step. Here 0 means restoring files, but only
        // when there are changes: with the single "Edit message from here" option, 0 leaves
        // restore_files false.
        r.restore_files = index == 0 && r.has_file_changes;
        r.confirming = true;
        // The second question starts on its first option, keeping the current session.
        r.selected = 0;
        return;
    }
    if (r.confirm_in_flight || !r.sender || !app.session.id || !r.target || !app.executor) return;
    // Set only after all the checks above, because just a Done or a failed confirm clears it
    // again.
    r.confirm_in_flight = true;
    auto guard = app.commit_started();
    // In this step index 0 means in place. With file changes present, pressing `1` and then `2`
    // therefore restores the files and forks.
    rt::spawn(app.executor, request::confirm(client.shared_from_this(), *r.sender, std::move(guard), *app.session.id,
                                             *r.target, r.restore_files, index == 0));
}

// The order matters: choose treats index 0 as "restore files" in the first step and "in place" in
// the second. The views refer to string literals, so they stay valid after the return.
std::vector<std::string_view> options(const Rewind& state) {
    if (state.confirming) return {"Keep in current session", "Fork to a new session"};
    if (state.has_file_changes) return {"Edit & restore files to this point", "Edit without restoring files"};
    return {"Edit message from here"};
}

void apply_event(app::App& app, server::process::Client& client, Event event) {
    std::visit(
        [&](auto& ev) {
            using T = std::decay_t<decltype(ev)>;
            if constexpr (std::is_same_v<T, event::Selected>) {
                rewind_detail::apply_selected(app, std::move(ev));
            } else if constexpr (std::is_same_v<T, event::Done>) {
                apply_done(app, client, std::move(ev));
            } else {
                rewind_detail::apply_failed(app, std::move(ev));
            }
        },
        event.kind);
    // Given back last, so the app still counts the task while its result is being applied.
    app.commit_finished(event.guard);
}

void apply_done(app::App& app, server::process::Client& client, event::Done done) {
    app.rewind->confirm_in_flight = false;
    // Files that could not be restored only raise warnings; the conversation is rewound all the
    // same.
    for (auto& error : done.restore_errors) app.show_toast(std::move(error), app::ToastLevel::Warning, rewind_detail::kToastSeconds);

    // The pastes and images of the message the rewind was sent for.
    std::optional<Json> display;
    std::vector<inline_images::ImageAttachment> images;
    // Must run before the transcript is cleared below, while the entry still exists. It uses the
    // id the request was sent with, since the arrow keys can move the target while the confirm is
    // running.
    app.view->transcript.with_entry_raw(done.entry_id, [&](const Json* raw) {
        if (!raw || !raw->is_object()) return;
        if (const Json* meta = server::json::member(*raw, "userDisplayContent")) display = *meta;
        images = inline_images::attachments(*raw);
    });

    quit(app);
    const auto& state = done.state;
    // The id comes from the reply: a fork continues under a session of its own rather than the
    // rewound one.
    client.set_active_session(state.session.id);
    app.set_session_id(state.session.id);
    app.session.current_turn_id.reset();

    auto& t = app.view->transcript;
    t.clear();
    app.todos->clear();
    // Counted before the queue is emptied, for the warning added further down.
    const std::size_t dropped = app.queue->len();
    app.queue->clear();
    app.view->expanded_ids.clear();

    t.load_snapshot(state);
    app.view->cache.start_history(t.size());
    app.view->cache.invalidate_layouts();
    worktree::track_state(app, state);
    app.expand_rebuilt_tools();
    // Local notices are added after load_snapshot, so they follow the loaded history rather than
    // being part of what it replaces.
    if (!done.inplace)
        transcript::local::add_rewind_fork(t, message_id::make(), done.rewound_session,
                                           state.session.id);
    // Prompts queued for the old conversation are not sent again.
    if (dropped > 0)
        transcript::local::add_warning(
            t, message_id::make(),
            fmt::format("{} queued prompt(s) were not sent because the conversation was rewound; they are in the "
                        "prompt history.",
                        dropped));

    auto& c = *app.composer;
    c.clear();
    // The text goes in first, because the pastes and image placeholders are then restored onto it.
    // The cursor and the completion update come last, when the text is final.
    c.load_full_text(done.message);
    long_paste::restore(c, display);
    inline_images::restore_placeholders(c, c.text, images);
    c.cursor = 0;
    c.selection_anchor.reset();
    completion_manager::input_changed(app);
    resume_picker::notice::scroll_to_bottom(app);
}

// Leaves confirm_in_flight alone: a confirm already sent keeps running, and a second one stays
// blocked until its result arrives.
void quit(app::App& app) {
    auto& r = *app.rewind;
    r.open = false;
    r.target.reset();
    r.message = Collapsed{};
    r.confirming = r.restore_files = false;
    r.selected = 0;
}

// Keeps the target and its message; only the answers given so far are dropped.
void reset_to_action(app::App& app) {
    auto& r = *app.rewind;
    r.confirming = r.restore_files = false;
    r.selected = 0;
}

namespace request {

void select(app::App& app, server::process::Client& client, const std::vector<transcript::UserMessage>& messages,
            std::size_t row) {
    const auto& r = *app.rewind;
    // Does nothing when a requirement is missing, so no count is taken for a task that cannot run.
    if (row >= messages.size() || !r.sender || !app.session.id || !app.executor) return;
    const auto& m = messages[row];
    auto guard = app.commit_started();
    // Passes the message's position in the transcript, not `row`, which counts user messages only;
    // apply_selected uses it for the jump.
    rt::spawn(app.executor, select_task(client.shared_from_this(), *r.sender, std::move(guard), *app.session.id, m.id,
                                        m.position, collapsed_pastes::collapse_marked(m.text, m.display)));
}

asio::awaitable<void> select_task(std::shared_ptr<server::process::Client> client, rt::Sender<Event> sender,
                                  rt::InFlight::Guard guard, std::string session_id, std::string entry_id,
                                  std::size_t index, Collapsed text) {
    Json params = Json::object();
    params["sessionId"] = std::move(session_id);
    params["entryId"] = entry_id;
    std::optional<std::string> failure;
    Json reply;
    try {
        reply = co_await server::screen_request::request(*client, "session/rewind/read", std::move(params));
    } catch (const std::exception& e) {
        failure = rewind_detail::outermost(e);
    }
    rewind_detail::Kind kind;
    if (failure) {
        // The false marks a failed read, so apply_failed does not unlock a confirm that is under
        // way.
        kind = event::Failed{std::move(*failure), false};
    } else {
        const Json* changes = server::json::member(reply, "hasFileChanges");
        // Only a real boolean true counts as file changes. A missing or differently typed field
        // gives false, and the option to restore files is not offered.
        kind = event::Selected{index, std::move(entry_id), std::move(text),
                               changes != nullptr && changes->is_boolean() && changes->get<bool>()};
    }
    Event ev{std::move(guard), std::move(kind)};
    co_await rt::deliver(std::move(ev), std::move(sender));
}

Json confirm_params(const std::string& session_id, const std::string& entry_id, bool restore_files, bool inplace) {
    Json params = Json::object();
    params["sessionId"] = session_id;
    params["entryId"] = entry_id;
    params["restoreFiles"] = restore_files;
    params["inplace"] = inplace;
    return params;
}

asio::awaitable<void> confirm(std::shared_ptr<server::process::Client> client, rt::Sender<Event> sender,
                              rt::InFlight::Guard guard, std::string session_id, std::string entry_id,
                              bool restore_files, bool inplace) {
    std::optional<std::string> failure;
    Json reply;
    try {
        reply = co_await server::screen_request::request(
            *client, "session/rewind", confirm_params(session_id, entry_id, restore_files, inplace));
    } catch (const std::exception& e) {
        failure = rewind_detail::outermost(e);
    }
    // Even a successful request can end as Failed here, since `done` returns the same variant
    // type.
    rewind_detail::Kind kind = failure ? rewind_detail::Kind(event::Failed{std::move(*failure), true})
                                       : done(std::move(reply), std::move(session_id), inplace, std::move(entry_id));
    Event ev{std::move(guard), std::move(kind)};
    co_await rt::deliver(std::move(ev), std::move(sender));
}

std::variant<event::Selected, event::Done, event::Failed> done(Json reply, std::string rewound_session, bool inplace,
                                                               std::string entry_id) {
    std::optional<server::types::PublicSessionState> state;
    if (reply.is_object()) {
        if (auto it = reply.find("state"); it != reply.end()) {
            // Moves out only the "state" value; the reply keeps its other fields, which are read
            // below.
            auto decoded = server::types::take_state(std::move(*it));
            if (decoded) state = std::move(*decoded);
        }
    }
    // Marked as a confirm failure, so choosing is unlocked again and the user can retry.
    if (!state) return event::Failed{"Rewind returned no session state.", true};
    event::Done out{std::move(*state), "", {}, std::move(rewound_session), inplace, std::move(entry_id)};
    // Without a string here the message stays empty, and apply_done loads empty text into the
    // composer.
    if (const Json* m = server::json::member(reply, "message"); m && m->is_string()) out.message = m->get<std::string>();
    if (const Json* errors = server::json::member(reply, "restoreErrors"); errors && errors->is_array()) {
        for (const Json& e : *errors)
            if (e.is_string()) out.restore_errors.push_back(e.get<std::string>());
    }
    return out;
}

}  // namespace request

}  // namespace qarv::rewind
