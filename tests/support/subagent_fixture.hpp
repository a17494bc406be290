// Child-session records and an application state with children, for the
// subagent tests.
#pragma once

#include <string>
#include <vector>

#include "event_loop/app.hpp"
#include "server/record.hpp"
#include "subagents/subagents.hpp"

namespace qarv::subagents::test {

using server::json::Json;

inline PublicChildSession child_record(const std::string& id, SessionStatus status = SessionStatus::idle,
                                       std::int64_t created = 0, std::uint64_t context_tokens = 0) {
    PublicChildSession c;
    c.id = id;
    c.name = id;
    c.agent_type = "explore";
    c.status = status;
    c.created_at = created;
    c.updated_at = created;
    if (context_tokens > 0) {
        c.context_usage.emplace();
        c.context_usage->total_tokens = context_tokens;
    }
    return c;
}

inline std::vector<std::string> row_ids(const std::vector<PublicChildSession>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
}

// A history entry: a plain assistant message with this id and text.
inline Json message_entry(const std::string& id, const std::string& text = "text", const std::string& role = "assistant") {
    return Json{{"id", id},
                {"type", "message"},
                {"role", role},
                {"generationStatus", "completed"},
                {"content", Json::array({Json{{"type", "text"}, {"text", text}}})}};
}

// Seeds the children in the given order of creation and re-lists them.
inline void seed(app::App& app, std::vector<PublicChildSession> children) {
    for (std::size_t i = 0; i < children.size(); ++i) children[i].created_at = static_cast<std::int64_t>(i);
    app.subagents->seed_snapshot(std::move(children));
    list::refresh(app);
}

}  // namespace qarv::subagents::test
