// The progress of a teleport as the app-server reports it in the notification
// "qarvCode/teleport/event": {"event": {"operationId", "kind", ...members}}.
//
//   auto parsed = proto_teleport::parse_event(params);   // none: dropped silently
//   if (parsed) apply(parsed->first /* operation id */, parsed->second);
//
// Only objects are read (no positional form); "kind" is compared exactly; a
// member with a default takes it only when absent, so null is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "server/json.hpp"
#include "server/record.hpp"

namespace qarv::server::proto_teleport {

using json::Json;

struct TeleportError {
    std::optional<std::string> code;  // "saved_project_stale" asks for a recovery
    std::string message;
    bool operator==(const TeleportError&) const = default;
};

namespace event {
struct SummarizingContext {
    bool operator==(const SummarizingContext&) const = default;
};
struct CheckingGit {
    bool operator==(const CheckingGit&) const = default;
};
struct PushRequired {
    std::uint64_t unpushed_count = 0;
    bool branch_not_pushed = false;
    bool operator==(const PushRequired&) const = default;
};
struct Pushing {
    bool operator==(const Pushing&) const = default;
};
struct StartingWorkflow {
    bool operator==(const StartingWorkflow&) const = default;
};
struct Complete {
    std::string url;
    bool operator==(const Complete&) const = default;
};
struct Failed {
    TeleportError error;
    bool operator==(const Failed&) const = default;
};
}  // namespace event

// Tagged by "kind", in this order: "summarizing_context", "checking_git",
// "push_required", "pushing", "starting_workflow", "complete", "failed".
using TeleportEvent = std::variant<event::SummarizingContext, event::CheckingGit, event::PushRequired,
                                   event::Pushing, event::StartingWorkflow, event::Complete, event::Failed>;

record::Result<TeleportError> decode_record(record::Tag<TeleportError>, const Json& value);
// The event object read by its "kind" ("operationId" and unknown members ignored).
record::Result<TeleportEvent> decode_event(const Json& value);

// The operation id and the event of the notification's params; none when any
// part of them does not read.
std::optional<std::pair<std::string, TeleportEvent>> parse_event(const Json& params);

}  // namespace qarv::server::proto_teleport
