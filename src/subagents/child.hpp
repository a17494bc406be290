// One child session's read-only transcript, and the result of reading its
// history from the app-server.
//
//   ChildTranscript t;            // Loading, no history
//   t.placeholder()               // what the view shows while nothing is drawn
//   Event{History{id, entries, complete}, guard}, Event{Failed{id}, guard}
//
// The event carries the in-flight count of its fetch; applying or dropping
// the event releases it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "rt/inflight.hpp"
#include "server/json.hpp"
#include "transcript/transcript.hpp"
#include "utils/scroll.hpp"
#include "utils/transcript_cache.hpp"

namespace qarv::subagents::child {

using server::json::Json;

inline constexpr std::string_view kLoadingText = "Loading subagent transcript…";
inline constexpr std::string_view kNoTranscriptText = "No transcript yet.";
inline constexpr std::string_view kClosedText = "This subagent is closed. Its transcript is no longer available.";

enum class LoadState { Loading, Failed, Loaded };

// A message the front end adds to a child: "subagent_info" or "subagent_error".
enum class Severity { Info, Error };
std::string_view role_of(Severity severity);

struct ChildTranscript {
    utils::transcript_cache::TranscriptCache layout_cache;
    transcript::Transcript transcript;
    std::vector<std::pair<std::string, Severity>> local_messages;
    std::optional<std::vector<Json>> history;  // last applied, oldest first
    utils::scroll::Row content_height = 0;     // the scroll anchoring height of this view
    bool has_full_history = false;
    LoadState load_state = LoadState::Loading;

    std::string_view placeholder() const;
};

struct History {
    std::string child_id;
    std::vector<Json> entries;
    bool complete = false;
};
struct Failed {
    std::string child_id;
};

struct Event {
    std::variant<History, Failed> result;
    rt::InFlight::Guard guard;
};

}  // namespace qarv::subagents::child
