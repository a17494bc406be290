#include "subagents/subagents.hpp"

#include "commands/submission.hpp"
#include "event_loop/app.hpp"
#include "transcript/local.hpp"
#include "observability/log.hpp"
#include "server/record.hpp"
#include "startup/reads.hpp"

namespace qarv::subagents {

std::optional<ChildSessionUpdatedParams> ChildSessionUpdatedParams::decode(const server::json::Json& params) {
    const auto* child = server::json::member(params, "childSession");
    if (child == nullptr) return std::nullopt;
    auto decoded = server::record::decode<PublicChildSession>(*child);
    if (!decoded) return std::nullopt;
    return ChildSessionUpdatedParams{std::move(*decoded)};
}

bool transcripts::SubagentTranscripts::announce_ready_transition(const PublicChildSession&) { return false; }

void Subagents::seed_snapshot(std::vector<PublicChildSession> children_now) { sessions = std::move(children_now); }

void Subagents::replace_child_session(PublicChildSession child) {
    for (auto& known : sessions) {
        if (known.id == child.id) {
            known = std::move(child);
            return;
        }
    }
    sessions.push_back(std::move(child));
}

void list::refresh(app::App&) {}

bool list::focus_first(app::App&) { return false; }

void list::show_main_chat(app::App& app) {
    app.subagents.viewed.reset();
    app.subagents.list_focused = false;
    app.subagents.anchor = 0;
}

void list::handle_list_key(app::App& app, server::process::Client&, const tui::KeyEvent& key) {
    // Until the list panel is drawn there is nothing to move through: Enter
    // and the movement keys give the focus back to the composer.
    (void)key;
    app.subagents.list_focused = false;
}

void transcripts::append_local_user_message(app::App& app, const std::string& child_id, std::string_view text) {
    const auto it = app.subagents.children.find(child_id);
    if (it == app.subagents.children.end()) return;
    transcript::local::add_message(it->second.transcript, commands::submission::new_message_id(), "user", text);
}

}  // namespace qarv::subagents

namespace qarv::subagents {

const ChildSession* viewed_child(const app::App& app) {
    const auto& s = app.subagents;
    if (!s.viewed) return nullptr;
    auto it = s.children.find(*s.viewed);
    return it == s.children.end() ? nullptr : &it->second;
}

namespace display {

bool is_active(SessionStatus status) { return status == SessionStatus::Running || status == SessionStatus::Blocked; }

}  // namespace display

namespace view {

bool is_viewing(const app::App& app) { return viewed_child(app) != nullptr; }

void apply_event(app::App&, child::Event event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::subagents::view", "result dropped", {});
}

std::optional<Instant> refresh_deadline(const app::App& app) { return app.subagents.refresh_at; }

void start_refresh(app::App& app, server::process::Client&) { app.subagents.refresh_at.reset(); }

void refresh_context_progress(app::App&) {}

void schedule_refresh(app::App& app) {
    app.subagents.refresh_at = app::Clock::now() + std::chrono::milliseconds(50);
}

void remember_parent_instruction_from_entry(app::App& app, const server::json::Json& entry) {
    using startup::reads::value_at;
    const auto is = [&](const char* pointer, std::string_view want) {
        const auto* v = value_at(entry, pointer);
        return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == want;
    };
    if (!is("/detail/kind", "subagent") || !is("/detail/toolName", "subagent.spawn")) return;
    const auto* child = value_at(entry, "/detail/childSessionId");
    const auto* task = value_at(entry, "/detail/input/task");
    if (child == nullptr || !child->is_string() || task == nullptr || !task->is_string()) return;
    app.subagents.instructions.try_emplace(child->get<std::string>(), task->get<std::string>());
}

void reset_views(app::App& app) {
    app.subagents.children.clear();
    app.subagents.viewed.reset();
    app.subagents.anchor = 0;
}

}  // namespace view
}  // namespace qarv::subagents
