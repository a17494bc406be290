/*
 * Decides which entries take part in folded tool groups, what result each member shows and how the
 * summary is worded. An entry either joins a group, draws nothing, or does neither:
 * renders_nothing asks groups_with_tools first, so the two are never both true. Hook notices have
 * a second set of rules, where visibility depends on whether an earlier notice opened the
 * container they belong to.
 */
#include "transcript/grouping.hpp"


namespace qarv::transcript::grouping {

using server::types::CheckpointEntry;
using server::types::NoticeDetail;
using server::types::NoticeEntry;

namespace {

struct CategoryLabel {
    std::string_view kind, finished, running;
};

// The columns follow CategoryLabel, finished before running. A kind must match a row exactly; one
// without a row gets the generic wording in category_label.
constexpr CategoryLabel kLabels[] = {
    {"shell", "ran commands", "running commands"},
    {"file_read", "read files", "reading files"},
    {"file_write", "wrote files", "writing files"},
    {"file_edit", "edited files", "editing files"},
    {"file_search", "searched files", "searching files"},
    {"web_search", "searched the web", "searching the web"},
    {"web_fetch", "fetched pages", "fetching pages"},
    {"todo", "updated todos", "updating todos"},
    {"skill", "loaded skills", "loading skills"},
    {"subagent", "ran subagents", "running subagents"},
    {"worktree", "created worktrees", "creating worktrees"},
    {"user_question", "asked questions", "asking questions"},
};

// Returns the detail of a notice whether or not it comes from a hook, so callers must test the
// kind themselves.
const NoticeDetail* hook_detail(const HistoryEntry& entry) {
    const auto* notice = std::get_if<NoticeEntry>(&entry.value);
    if (!notice || !notice->detail) return nullptr;
    return &*notice->detail;
}

}  // namespace

std::string_view category_label(std::string_view kind, bool running) {
    for (const auto& l : kLabels) {
        if (l.kind == kind) return running ? l.running : l.finished;
    }
    return running ? "calling tools" : "called tools";
}

// With categories "file_read" and "shell" plus reasoning, the finished label is "Read files, ran
// commands, thought". The reasoning part comes last wherever the reasoning stood in the group.
std::string Group::label(bool running) const {
    std::string out;
    auto push = [&](std::string_view part) {
        if (!out.empty()) out += ", ";
        out += part;
    };
    for (const auto& kind : categories) push(category_label(kind, running));
    if (has_reasoning) push(running ? "thinking" : "thought");
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

bool groups_with_tools(const StoredEntry& e) {
    if (is_reasoning(e.entry())) return true;
    if (const auto* call = tool_call(e.entry())) {
        // Shell is recognised by tool name but a question by its sent kind, so a call of kind
        // "shell" under another tool name still joins a group.
        return call->tool_name() != "shell" && call->sent_kind() != "user_question";
    }
    if (const NoticeDetail* d = hook_detail(e.entry())) return d->kind && d->kind->starts_with("hook_");
    return false;
}

bool renders_nothing(const StoredEntry& e, bool local) {
    // Hook notices that join groups leave here, so the notice test below is reached only by the
    // other notices.
    if (groups_with_tools(e)) return false;
    const auto& v = e.entry().value;
    if (std::holds_alternative<server::types::CallbackEntry>(v) || std::holds_alternative<server::types::UnknownEntry>(v)) {
        return true;
    }
    if (std::holds_alternative<NoticeEntry>(v)) return !local;
    if (const auto* c = std::get_if<CheckpointEntry>(&v)) {
        return !local && c->kind != "compaction" && c->kind != "model_change";
    }
    return false;
}

std::optional<std::string> effect_kind(const StoredEntry& e) {
    const auto* call = tool_call(e.entry());
    if (!call) return std::nullopt;
    return call->kind();
}

std::optional<ToolOutcome> outcome(const StoredEntry& e) {
    const auto* call = tool_call(e.entry());
    if (!call) return std::nullopt;
    auto s = call->status();
    if (!s) return std::nullopt;
    if (*s == "failed") return ToolOutcome::Failed;
    // The order decides: a failed call is Failed even when muted, while a muted call that
    // completed is Stopped.
    if (call->is_muted()) return ToolOutcome::Stopped;
    // Completion alone is not success; the call's own success flag decides. A status not handled
    // here has no outcome.
    if (*s == "completed") return call->success() ? ToolOutcome::Succeeded : ToolOutcome::Failed;
    return std::nullopt;
}

// Scope "pre_tool" with call id "c1" gives "pre_tool:c1". The "post_agent" scope has one fixed key
// whatever the call id, and absent parts count as empty.
std::string container_key(const NoticeDetail& d) {
    if (d.scope == "post_agent") return "agent_turn";
    return d.scope.value_or("") + ":" + d.tool_call_id.value_or("");
}

bool container_open(const NoticeDetail& detail, std::span<const StoredEntry> earlier) {
    const std::string key = container_key(detail);
    // The scan runs to the end because the latest matching notice wins: started, completed,
    // started again leaves the container open.
    bool open = false;
    for (const auto& e : earlier) {
        const NoticeDetail* d = hook_detail(e.entry());
        if (!d || !d->kind) continue;
        if (*d->kind != "hook_run_started" && *d->kind != "hook_run_completed") continue;
        if (container_key(*d) != key) continue;
        open = *d->kind == "hook_run_started";
    }
    return open;
}

bool is_hidden_hook_notice(const NoticeEntry& notice, std::span<const StoredEntry> earlier) {
    return is_hidden_hook_notice(notice, [&](const NoticeDetail& d) { return container_open(d, earlier); });
}

bool is_hidden_hook_notice(const NoticeEntry& notice, const std::function<bool(const NoticeDetail&)>& open) {
    if (!notice.detail || !notice.detail->kind) return false;
    const auto& d = *notice.detail;
    const auto& kind = *d.kind;
    if (kind == "hook_started" || kind == "hook_run_started" || kind == "hook_run_completed") return true;
    if (kind != "hook_completed") return false;
    // A finished hook shows only with content, a hook name and an open container. `open` stands
    // last, so a scan of the earlier entries is spared when the cheaper tests already fail.
    const bool mounts = d.content && !d.content->empty() && d.hook_name && open(d);
    return !mounts;
}

std::optional<std::string> pre_tool_anchor(const HistoryEntry& entry) {
    const NoticeDetail* d = hook_detail(entry);
    if (!d || d->scope != "pre_tool" || !d->kind || !d->kind->starts_with("hook_") || !d->tool_call_id) {
        return std::nullopt;
    }
    return *d->tool_call_id;
}

}  // namespace qarv::transcript::grouping
