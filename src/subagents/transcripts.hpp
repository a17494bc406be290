// The read-only transcripts of the most recently viewed child sessions (at
// most five, least recently used first; the selected child is never
// evicted), with what the front end adds to them: the first instruction the
// parent gave each child, a notice when a child is ready again, and the
// scroll position each view was left at.
//
//   t.prepare(id); t.select(id)        make sure a transcript exists; record the shown child
//   t.replace_history(id, entries, complete, show_thinking)   true: rebuilt
//   t.announce_ready_transition(record)                        true: the ready notice was added
//   t.append_local_user_message(id, text, Severity::Error)
//   merge_history_tail(stored, tail)   the stored history with a fetched newest tail joined on
//   entry_id(value)                    an entry's string "id"
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/proto_children.hpp"
#include "subagents/child.hpp"

namespace qarv::subagents::transcripts {

using child::Json;
using server::proto_children::PublicChildSession;

inline constexpr std::size_t kMaxTranscripts = 5;
inline constexpr std::string_view kReadyNotice =
    "This subagent is ready for a new instruction. Return to Main conversation and ask the main agent to give it a "
    "new goal or stop it.";
inline constexpr std::string_view kReadOnlyNotice =
    "You can't interact with a subagent directly. Return to Main conversation and ask the main agent to stop it.";

// "subagent-local-{child id}-{index}".
std::string local_id(std::string_view child_id, std::size_t index);

struct SubagentTranscripts {
    std::list<std::pair<std::string, child::ChildTranscript>> child_transcripts;
    std::optional<std::string> selected;
    std::map<std::string, Json> instructions;  // by child id: the first instruction, as a history entry
    std::set<std::string> busy_children;
    std::map<std::optional<std::string>, std::uint16_t> scroll_offsets;  // none: the main conversation

    void prepare(const std::string& child_id);
    // False only when `child_id` is given and has no transcript; it is recorded all the same.
    bool select(const std::optional<std::string>& child_id);
    const child::ChildTranscript* child(std::string_view child_id) const;
    child::ChildTranscript* child(std::string_view child_id);
    void clear();
    bool replace_history(const std::string& child_id, std::vector<Json> entries, bool complete, bool show_thinking);
    // Keeps an instruction entry under its "sessionId" unless one is known.
    void remember_instruction(Json entry);
    bool announce_ready_transition(const PublicChildSession& record);
    void append_local_user_message(const std::string& child_id, std::string text, child::Severity severity);

private:
    void add_local(const std::string& child_id, child::ChildTranscript& t, std::size_t index);
};

// `stored` up to the first entry the tail also holds, then the whole tail.
std::vector<Json> merge_history_tail(const std::vector<Json>& stored, std::vector<Json> tail);
std::optional<std::string> entry_id(const Json& value);

}  // namespace qarv::subagents::transcripts
