/*
 * Turns a teleport progress notification into a typed event in three steps. parse_event unwraps
 * the params and picks out the operation id, decode_event matches the "kind" string against
 * kKinds, and variant_of reads the members which that kind carries. Errors travel upwards as a
 * record::Result until parse_event, which reduces them to nullopt.
 */
#include "server/proto_teleport.hpp"

#include <array>
#include <string_view>

namespace qarv::server::proto_teleport {

namespace {

using record::Positional;
using record::RecordReader;

// The position of a name here is the case number in variant_of, so the two must change together:
// "push_required" is at index 2 and is read by case 2.
constexpr std::array<std::string_view, 7> kKinds = {
    "summarizing_context", "checking_git", "push_required", "pushing", "starting_workflow", "complete", "failed",
};

// The variant of `kind`, read from the event object.
record::Result<TeleportEvent> variant_of(std::size_t kind, const Json& value) {
    RecordReader r(value, "TeleportEvent", Positional::refused);
    switch (kind) {
        case 0: return r.finish(TeleportEvent(event::SummarizingContext{}));
        case 1: return r.finish(TeleportEvent(event::CheckingGit{}));
        case 2: {
            event::PushRequired push;
            push.unpushed_count = r.defaulted<std::uint64_t>("unpushedCount", 0);
            push.branch_not_pushed = r.defaulted<bool>("branchNotPushed", false);
            return r.finish(TeleportEvent(push));
        }
        case 3: return r.finish(TeleportEvent(event::Pushing{}));
        case 4: return r.finish(TeleportEvent(event::StartingWorkflow{}));
        case 5: {
            event::Complete complete;
            complete.url = r.required<std::string>("url");
            return r.finish(TeleportEvent(std::move(complete)));
        }
        // Index 6, "failed", lands here; a name appended to kKinds without its own case would also
        // be read as a failure.
        default: {
            event::Failed failed;
            failed.error = r.required<TeleportError>("error");
            return r.finish(TeleportEvent(std::move(failed)));
        }
    }
}

}  // namespace

record::Result<TeleportError> decode_record(record::Tag<TeleportError>, const Json& value) {
    RecordReader r(value, "TeleportError", Positional::refused);
    TeleportError out;
    out.code = r.optional<std::string>("code");
    out.message = r.required<std::string>("message");
    return r.finish(std::move(out));
}

record::Result<TeleportEvent> decode_event(const Json& value) {
    // A non-object ends here with a type error, so read_tag and variant_of only see objects.
    if (!value.is_object()) return tl::unexpected(record::invalid_type(value, "internally tagged enum TeleportEvent"));
    auto kind = record::read_tag(value, "kind", "TeleportEvent");
    if (!kind) return tl::unexpected(std::move(kind.error()));
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        if (*kind == kKinds[i]) return variant_of(i, value);
    // Reached when no name matched; the accepted names are listed by hand, so a new kind must be
    // added here too.
    return tl::unexpected(record::unknown_variant(
        *kind, {kKinds[0], kKinds[1], kKinds[2], kKinds[3], kKinds[4], kKinds[5], kKinds[6]}));
}

std::optional<std::pair<std::string, TeleportEvent>> parse_event(const Json& params) {
    if (!params.is_object()) return std::nullopt;
    const Json* body = json::member(params, "event");
    if (body == nullptr || !body->is_object()) return std::nullopt;
    // The id is checked before decoding because decode_event does not look at it.
    const Json* id = json::member(*body, "operationId");
    if (id == nullptr || !id->is_string()) return std::nullopt;
    auto decoded = decode_event(*body);
    if (!decoded) return std::nullopt;
    return std::make_pair(id->get<std::string>(), std::move(*decoded));
}

}  // namespace qarv::server::proto_teleport
