// The record of a tool call in the history: an entry whose "type" is "effect".
//
//   EffectEntry                       the request side ("detail"), progress and
//                                     result ("state"), and the accessors that
//                                     turn them into display decisions
//   record::decode<EffectEntry>(obj)  decodes it from the entry object; members it
//                                     does not know ("id", "type", flags) are ignored
//
// Decoding is strict: a member of the wrong JSON type fails the whole entry, and
// null fails where a text or list is required ("outputText", a display's "verb",
// "message", "suffix", "warnings", "statusText", an error's "message"). The nested
// records also accept an array of their values by position; surplus values fail.
//
// Accessors never fail and are cheap, except `body` (formats the output) and the
// first `summary` of a connector web tool, which fills the record's header cell.
//
//   entry.kind()            "web_search"/"web_fetch" for the connector tools, else
//                           the sent kind
//   entry.summary()         (verb, message, suffix) of the header line
//   entry.has_body(), body()
//   entry.file_edit_output(), todo_rows(), result_warnings(), file_read_path(), ...
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/connector_web.hpp"
#include "server/effect_output.hpp"
#include "server/record.hpp"

namespace qarv::server::effect {

using json::Json;

// How the app-server wants a call labelled (the detail's and the state's display).
struct EffectDisplay {
    std::string verb;                            // "verb"
    std::string message;                         // "message"
    std::optional<std::string> settled_verb;     // "settledVerb"
    std::optional<std::string> settled_message;  // "settledMessage"
    std::optional<bool> success;                 // "success"; unknown counts as success
    std::string suffix;                          // "suffix"
    std::vector<std::string> warnings;           // "warnings"
    std::string status_text;                     // "statusText", the running label
    bool operator==(const EffectDisplay&) const = default;
};

struct EffectError {
    std::string message;  // "message"
    bool operator==(const EffectError&) const = default;
};

// What the agent asked for ("detail").
struct EffectSide {
    std::optional<EffectDisplay> display;  // "display"
    std::optional<std::string> kind;       // "kind", the category the app-server chose
    std::optional<std::string> tool_name;  // "toolName"
    std::optional<Json> input;             // "input", the tool's arguments
    bool operator==(const EffectSide&) const = default;
};

// What happened ("state").
struct EffectState {
    std::optional<std::string> status;     // "status"
    std::optional<EffectDisplay> display;  // "display"
    std::optional<Json> output;            // "output", the structured result
    std::string output_text;               // "outputText", the plain-text result; empty when "output" is there
    std::optional<EffectError> error;      // "error"
    std::optional<std::string> reason;     // "reason" a call was skipped
    bool operator==(const EffectState&) const = default;
};

using connector_web::HeaderTexts;

// The connector header of one decoded record, computed at most once: of several
// first readers one computes it and all see that value. A copy holds what the
// original held; equality ignores the cell.
class HeaderCell {
public:
    HeaderCell() = default;
    HeaderCell(const HeaderCell& other);
    HeaderCell& operator=(const HeaderCell& other);
    bool operator==(const HeaderCell&) const { return true; }

    template <typename Fn>
    const std::optional<HeaderTexts>& get(Fn&& compute) const {
        std::lock_guard lock(mutex_);
        if (!filled_) {
            value_ = compute();
            filled_ = true;
        }
        return value_;
    }
    bool filled() const {
        std::lock_guard lock(mutex_);
        return filled_;
    }

private:
    mutable std::mutex mutex_;
    mutable bool filled_ = false;
    mutable std::optional<HeaderTexts> value_;
};

struct EffectEntry {
    std::optional<std::string> generation_status;  // "generationStatus"
    std::optional<EffectSide> detail;              // "detail"
    std::optional<EffectState> state;              // "state"
    HeaderCell connector_header;

    bool operator==(const EffectEntry&) const = default;

    // The tool category: the connector web tools map to "web_search" and
    // "web_fetch" (over the sent kind); none without a detail.
    std::optional<std::string> kind() const;
    // The state's status; none when there is no state or no status.
    std::optional<std::string_view> status() const;
    // The status is one of "completed", "failed", "skipped", "cancelled".
    bool is_finished() const;
    // The status is "skipped" or "cancelled".
    bool is_muted() const;
    // False only when the display that speaks for the call (the state display,
    // else the detail display) says "success": false.
    bool success() const;
    // The kind is "subagent" or the tool name starts with "subagent.".
    bool is_subagent() const;
    // Every call but a "user_question".
    bool is_collapsible() const;
    bool has_body() const;
    std::vector<effect_output::BodyLine> body() const;
    HeaderTexts summary() const;
    const std::vector<std::string>& result_warnings() const;
    std::optional<std::string> file_read_path() const;
    std::optional<std::string> file_write_path() const;
    std::optional<effect_output::FileEditEffectOutput> file_edit_output() const;
    std::optional<std::vector<effect_output::TodoRow>> todo_rows() const;

    // The display that speaks for the call: the state display, else the detail's.
    const EffectDisplay* speaking_display() const;
    const std::optional<std::string>& tool_name() const;
    const std::optional<std::string>& sent_kind() const;
};

record::Result<EffectDisplay> decode_record(record::Tag<EffectDisplay>, const Json& value);
record::Result<EffectError> decode_record(record::Tag<EffectError>, const Json& value);
record::Result<EffectSide> decode_record(record::Tag<EffectSide>, const Json& value);
record::Result<EffectState> decode_record(record::Tag<EffectState>, const Json& value);
record::Result<EffectEntry> decode_record(record::Tag<EffectEntry>, const Json& value);

}  // namespace qarv::server::effect
