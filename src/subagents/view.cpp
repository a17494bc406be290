/*
 * Puts one child's transcript on screen in place of the main conversation and keeps its history
 * current through background fetches. `viewed` in the shared subagents state picks the transcript,
 * and the accessors fall back to the main one while that child has none stored. A refresh moves
 * through three steps: schedule_refresh arms the deadline, start_refresh turns it into a fetch,
 * and apply_event stores the result and re-arms the deadline if a request is still pending. These
 * steps share `refresh_deadline`, `fetching` and `refresh_pending`, so a change to one has to keep
 * the others in agreement.
 */
#include "subagents/view.hpp"

#include <set>
#include <utility>
#include <variant>

#include "event_loop/app.hpp"
#include "rt/spawn.hpp"
#include "server/json_pointer.hpp"
#include "subagents/fetch.hpp"
#include "subagents/list.hpp"
#include "subagents/subagents.hpp"
#include "event_loop/view.hpp"
#include "server/process.hpp"

namespace qarv::subagents::view {

namespace {

using server::json::Json;

// The pointer refers into `value` and lasts only as long as that Json is left unchanged. Null
// stands for a missing key as well as for a value that is not a string.
const std::string* detail_string_at(const Json& value, const char* key) {
    const Json* v = server::json::member(value, key);
    return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// The refresh rule after a fetch result: a request made during the fetch is
// served 50 ms from now.
void refresh_after_fetch(app::App& app) {
    auto& s = *app.subagents;
    if (s.refresh_deadline || s.fetching) return;
    // The flag is consumed even when no child is viewed, so a request made for a closed view does
    // not fire later for another child.
    const bool pending = std::exchange(s.refresh_pending, false);
    if (!pending || !s.viewed) return;
    s.refresh_deadline = s.clock() + kRefreshDelay;
}

void apply_history(app::App& app, child::History history) {
    auto& s = *app.subagents;
    // The user may have changed views while the fetch ran. An empty `viewed` compares unequal too,
    // so a late result is dropped after the child view is closed.
    if (history.child_id != s.viewed) return;
    const Json* flag = server::json::at_pointer(app.runtime, "/runtime/config/showThinkingNodes");
    const bool show_thinking = flag != nullptr && flag->is_boolean() && flag->get<bool>();
    const bool rebuilt =
        s.transcripts.replace_history(history.child_id, std::move(history.entries), history.complete, show_thinking);
    // Ids are added only after a rebuild and only while tools are not collapsed; ids already in
    // the set stay there.
    if (!rebuilt || app.view->tools_collapsed) return;
    if (const auto* t = s.transcripts.child(history.child_id)) {
        for (auto& id : t->transcript.expandable_ids()) app.view->expanded_ids.insert(std::move(id));
    }
}

void apply_failure(app::App& app, const child::Failed& failed) {
    auto& s = *app.subagents;
    if (failed.child_id != s.viewed) return;
    // prepare makes sure the transcript exists, which is why the pointer below is used without a
    // null check.
    s.transcripts.prepare(failed.child_id);
    auto* t = s.transcripts.child(failed.child_id);
    // A child that already has history keeps it and its load state, so a failed refresh does not
    // replace readable content with a failure.
    if (!t->history) t->load_state = child::LoadState::Failed;
}

}  // namespace

bool is_viewing(const app::App& app) { return viewed_transcript(app) != nullptr; }

const child::ChildTranscript* viewed_transcript(const app::App& app) {
    const auto& s = *app.subagents;
    return s.viewed ? s.transcripts.child(*s.viewed) : nullptr;
}

child::ChildTranscript* viewed_transcript(app::App& app) {
    auto& s = *app.subagents;
    return s.viewed ? s.transcripts.child(*s.viewed) : nullptr;
}

const transcript::Transcript& active_transcript(const app::App& app) {
    const auto* t = viewed_transcript(app);
    return t ? t->transcript : app.view->transcript;
}

transcript::Transcript& active_transcript(app::App& app) {
    auto* t = viewed_transcript(app);
    return t ? t->transcript : app.view->transcript;
}

void apply_event(app::App& app, child::Event event) {
    event.guard.release();
    // Cleared before refresh_after_fetch runs, which returns early while `fetching` is set and
    // would leave a pending request unserved.
    app.subagents->fetching = false;
    if (auto* history = std::get_if<child::History>(&event.result)) {
        apply_history(app, std::move(*history));
    } else {
        apply_failure(app, std::get<child::Failed>(event.result));
    }
    refresh_after_fetch(app);
}

void remember_parent_instruction_from_entry(app::App& app, const Json& entry) {
    const Json* detail = server::json::member(entry, "detail");
    if (detail == nullptr || !detail->is_object()) return;
    const std::string* kind = detail_string_at(*detail, "kind");
    const std::string* tool = detail_string_at(*detail, "toolName");
    const std::string* child_id = detail_string_at(*detail, "childSessionId");
    const Json* task = server::json::at_pointer(*detail, "/input/task");
    // Each pointer is tested before it is read, and an entry that misses one condition is ignored
    // without a trace.
    if (kind == nullptr || *kind != "subagent" || tool == nullptr || *tool != "subagent.spawn" || child_id == nullptr ||
        task == nullptr || !task->is_string())
        return;
    // A missing timestamp becomes JSON null, so the instruction has both keys in either case.
    const auto stamp = [&](const char* key) {
        const Json* v = server::json::member(entry, key);
        return v != nullptr ? *v : Json(nullptr);
    };
    Json instruction = Json::object();
    // Derived from the child id alone: child "c1" gives "parent-instruction:c1" however often its
    // spawn entry is seen.
    instruction["id"] = "parent-instruction:" + *child_id;
    instruction["sessionId"] = *child_id;
    instruction["createdAt"] = stamp("createdAt");
    instruction["updatedAt"] = stamp("updatedAt");
    instruction["generationStatus"] = "completed";
    instruction["type"] = "message";
    instruction["role"] = "user";
    instruction["source"] = "turn_start";
    instruction["content"] = Json::array({Json{{"type", "text"}, {"text", *task}}});
    app.subagents->transcripts.remember_instruction(std::move(instruction));
}

// Call this before `viewed` changes, because the offset is filed under the view that is current at
// that moment.
void remember_scroll(app::App& app) {
    app.subagents->transcripts.scroll_offsets.insert_or_assign(app.subagents->viewed, app.view->scroll_offset);
}

void restore_scroll(app::App& app, const std::optional<std::string>& child_id) {
    const auto& saved = app.subagents->transcripts.scroll_offsets;
    const auto it = saved.find(child_id);
    const std::uint16_t offset = it == saved.end() ? 0 : it->second;
    // Offset and target are set together so that they agree at once. A view with no saved position
    // gets 0, the same value scroll_to_bottom uses.
    app.view->scroll_offset = offset;
    app.view->scroll_target = offset;
}

void refresh_context_progress(app::App& app) {
    const auto& s = *app.subagents;
    const auto* record = s.viewed_child();
    app.context_tokens = record ? record->context_tokens() : s.main_context_tokens;
}

void scroll_to_bottom(app::App& app) {
    app.view->scroll_offset = 0;
    app.view->scroll_target = 0;
}

// The notice goes to the named child even if another view is shown; the scroll position moves only
// when that child is on screen.
void refuse_child_input(app::App& app, const std::string& child_id) {
    app.subagents->transcripts.append_local_user_message(child_id, std::string(transcripts::kReadOnlyNotice),
                                                         child::Severity::Error);
    if (app.subagents->viewed == child_id) scroll_to_bottom(app);
}

std::optional<std::chrono::steady_clock::time_point> refresh_deadline(const app::App& app) {
    return app.subagents->refresh_deadline;
}

void schedule_refresh(app::App& app) {
    auto& s = *app.subagents;
    // Set before the early return, so a request made during a fetch stays recorded for
    // refresh_after_fetch. With calls at 0 and 20 ms, the first arms the deadline for 50 ms and
    // the second only leaves the flag set, which leads to one more refresh after that fetch.
    s.refresh_pending = true;
    if (s.refresh_deadline || s.fetching) return;
    s.refresh_pending = false;
    if (!s.viewed) return;
    s.refresh_deadline = s.clock() + kRefreshDelay;
}

void start_refresh(app::App& app, server::process::Client& client) {
    auto& s = *app.subagents;
    s.refresh_deadline.reset();
    if (s.fetching) return;
    if (!s.viewed) {
        s.refresh_pending = false;
        return;
    }
    // A fetch needs `child_events`. Without it a pending request gets one more deadline, and since
    // the flag is cleared here, the next expiry gives up unless a new request came in.
    if (!s.child_events) {
        if (std::exchange(s.refresh_pending, false)) s.refresh_deadline = s.clock() + kRefreshDelay;
        return;
    }
    // Entries without a string id are left out. A child with no stored history sends an empty set.
    std::set<std::string> known_ids;
    bool full = false;
    if (const auto* t = s.transcripts.child(*s.viewed)) {
        if (t->history) {
            for (const Json& entry : *t->history)
                if (auto id = transcripts::entry_id(entry)) known_ids.insert(std::move(*id));
        }
        full = t->has_full_history;
    }
    // Set before the task is spawned, so requests from here on are held back until its event
    // arrives.
    s.fetching = true;
    rt::spawn(app.executor, fetch::fetch_history(client.shared_from_this(), *s.child_events, *s.viewed,
                                                 std::move(known_ids), full, app.commit_started()));
}

void reset_views(app::App& app) {
    auto& s = *app.subagents;
    // A running fetch is not stopped: `fetching` stays set until its event arrives, and its result
    // is dropped unless that child is being viewed again.
    s.refresh_deadline.reset();
    s.refresh_pending = false;
    s.viewed.reset();
    s.transcripts.clear();
    scroll_to_bottom(app);
    refresh_context_progress(app);
    list::update_sessions(app);
}

}  // namespace qarv::subagents::view
