/*
 * Decodes the notification that a child session changed, and the session record inside it.
 * ChildSessionUpdatedParams reads one PublicChildSession, which reads its status through the
 * SessionStatus decoder. A status this code doesn't know becomes unknown and the rest of the
 * session survives, while a missing required member fails the session and with it the
 * notification.
 */
#include "server/proto_children.hpp"

namespace qarv::server::proto_children {

SessionStatus session_status_from_tag(std::string_view tag) {
    if (tag == "running") return SessionStatus::running;
    if (tag == "blocked") return SessionStatus::blocked;
    if (tag == "failed") return SessionStatus::failed;
    if (tag == "archived") return SessionStatus::archived;
    if (tag == "idle") return SessionStatus::idle;
    return SessionStatus::unknown;
}

record::Result<SessionStatus> decode_record(record::Tag<SessionStatus>, const json::Json& value) {
    const json::Json* tag = json::member(value, "type");
    // A bare string such as "running" ends here too, since the tag is taken from an object's
    // "type" alone.
    if (!tag || !tag->is_string()) return SessionStatus::unknown;
    return session_status_from_tag(tag->get_ref<const std::string&>());
}

record::Result<PublicChildSession> decode_record(record::Tag<PublicChildSession>, const json::Json& value) {
    record::RecordReader r(value, "PublicChildSession", record::Positional::exact);
    PublicChildSession child;
    child.id = r.required<std::string>("id");
    child.name = r.required<std::string>("name");
    child.agent_type = r.required<std::string>("agentType");
    // The key must be there, but a value such as 5 still decodes, as unknown.
    child.status = r.required<SessionStatus>("status");
    child.token_usage = r.defaulted<types::TokenUsage>("tokenUsage");
    // Kept optional so that no usage stays distinct from a usage of zero, though context_tokens()
    // gives 0 for both.
    child.context_usage = r.optional<types::TokenUsage>("contextUsage");
    child.created_at = r.required<std::int64_t>("createdAt");
    child.updated_at = r.required<std::int64_t>("updatedAt");
    return r.finish(std::move(child));
}

record::Result<ChildSessionUpdatedParams> decode_record(record::Tag<ChildSessionUpdatedParams>,
                                                        const json::Json& value) {
    record::RecordReader r(value, "ChildSessionUpdatedParams", record::Positional::exact);
    ChildSessionUpdatedParams params;
    params.child_session = r.required<PublicChildSession>("childSession");
    return r.finish(std::move(params));
}

}  // namespace qarv::server::proto_children
