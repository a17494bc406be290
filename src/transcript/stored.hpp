// One stored conversation entry: the object as last received or patched beside
// its parse, with its revision stamp, the client flags and what the transcript
// derived for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/types.hpp"
#include "transcript/scheduled_loop.hpp"

namespace qarv::transcript {

using Json = server::json::Json;
using server::types::HistoryEntry;

// `raw` and `entry` (the parse) come from the protocol's stored entry. For the
// server's echo of a local prompt `entry` keeps the local parse.
struct StoredEntry : server::types::StoredEntry {
    std::string id;
    // The transcript's revision when this entry last changed or moved.
    std::uint64_t revision = 0;
    std::optional<scheduled_loop::FiredLoop> fired_loop;
    // The text the latest "/state/outputText" append added.
    std::optional<std::string> appended_output;
    // The report of a subagent merged into this subagent tool call.
    std::optional<std::string> subagent_text;
    bool local = false;
    bool pending = false;
    bool follows_user = false;
    bool followed_by_user = false;
    bool historical = false;
    bool pinned_bottom = false;
    bool after_history = false;
};

// A boolean client flag of an entry object; absent or not a boolean is false.
bool json_flag(const Json& raw, std::string_view key);

// The text member `key` of an object, or nullptr.
const std::string* json_text(const Json& raw, std::string_view key);

// For a message with the given role, its text parts joined by `sep`.
std::optional<std::string> message_text(const HistoryEntry& entry, std::string_view role, std::string_view sep);

bool is_reasoning(const HistoryEntry& entry);
bool is_tool_call(const HistoryEntry& entry);
// The decoded tool call of an effect entry, or nullptr.
const server::effect::EffectEntry* tool_call(const HistoryEntry& entry);
bool is_message_with_role(const HistoryEntry& entry, std::string_view role);

}  // namespace qarv::transcript
