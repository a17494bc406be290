// Tool groups: runs of consecutive tool calls, with the reasoning and hook
// notices between them, folded into one collapsible row with a summary label.
//
//   groups_with_tools(e)        the entry takes part in tool groups
//   renders_nothing(e, local)   draws nothing between tool calls, so neither joins nor splits
//   effect_kind(e), outcome(e)  a member's category and result
//   Group, Group::label(running), category_label(kind, running)
//   is_hidden_hook_notice(n, earlier), container_key(d), container_open(d, earlier)
//   pre_tool_anchor(e)          the tool call a "pre_tool" hook notice is placed before
//
// The grouping of a position is computed by Transcript::group_at.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transcript/stored.hpp"

namespace qarv::transcript::grouping {

enum class ToolOutcome { Succeeded, Failed, Stopped };

struct Group {
    std::string id;                       // "tool-group:" + the first member's id
    std::vector<std::string> categories;  // distinct tool kinds, in order of first appearance
    bool first = false;
    bool last = false;
    bool settled = false;  // the group can no longer grow
    bool has_reasoning = false;
    std::optional<ToolOutcome> outcome;  // the last member with a final one; none without

    // "Read files, thought"; "Reading files, thinking" while running.
    std::string label(bool running) const;
    bool operator==(const Group&) const = default;
};

std::string_view category_label(std::string_view kind, bool running);

bool groups_with_tools(const StoredEntry& e);
bool renders_nothing(const StoredEntry& e, bool local);
std::optional<std::string> effect_kind(const StoredEntry& e);
std::optional<ToolOutcome> outcome(const StoredEntry& e);

std::string container_key(const server::types::NoticeDetail& detail);
bool container_open(const server::types::NoticeDetail& detail, std::span<const StoredEntry> earlier);
bool is_hidden_hook_notice(const server::types::NoticeEntry& notice, std::span<const StoredEntry> earlier);
// The same with `open` answering container_open for the notice's detail (a
// walk over the transcript carries the containers' states along).
bool is_hidden_hook_notice(const server::types::NoticeEntry& notice,
                           const std::function<bool(const server::types::NoticeDetail&)>& open);

std::optional<std::string> pre_tool_anchor(const HistoryEntry& entry);

}  // namespace qarv::transcript::grouping
