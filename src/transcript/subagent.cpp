/*
 * Recognises a harness message that reports on a subagent, and decides whether a given tool call
 * is the one it reports on. notification() takes the first text part apart into prefix, JSON
 * header and body, and gives nothing as soon as one of the checks fails. Its session id and agent
 * name then go to effect_match(), which looks at one call at a time. Nothing here keeps state.
 */
#include "transcript/subagent.hpp"

#include "common/text.hpp"

namespace qarv::transcript::subagent {

using server::types::MessageContent;
using server::types::MessageEntry;

namespace {

constexpr std::string_view kPrefix = "Runtime notification:";
constexpr std::string_view kIdPrefix = "subagent:";

// The string at a JSON pointer, or nullptr when the path is missing or holds another type.
// contains() comes first because at() throws on a missing path. The result points into `root`.
const std::string* pointer_text(const Json& root, const char* pointer) {
    const Json::json_pointer ptr(pointer);
    if (!root.contains(ptr)) return nullptr;
    const Json& v = root.at(ptr);
    return v.is_string() ? &v.get_ref<const std::string&>() : nullptr;
}

std::string_view skip_leading_space(std::string_view s) {
    while (!s.empty()) {
        std::size_t n = text::leading_space_len(s);
        if (n == 0) break;
        s.remove_prefix(n);
    }
    return s;
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

}  // namespace

std::optional<Notification> notification(const HistoryEntry& entry) {
    const auto* m = std::get_if<MessageEntry>(&entry.value);
    if (!m || m->role != "user" || m->source != "harness") return std::nullopt;
    std::vector<const std::string*> parts;
    for (const MessageContent& c : m->content) {
        if (const auto* t = std::get_if<MessageContent::Text>(&c.value)) parts.push_back(&t->text);
    }
    if (parts.empty() || !std::string_view(*parts[0]).starts_with(kPrefix)) return std::nullopt;

    std::string_view rest = skip_leading_space(std::string_view(*parts[0]).substr(kPrefix.size()));
    std::string_view header_text = rest;
    std::string_view body;
    // The header ends at the first blank line, so the JSON itself must not contain one; without
    // one the whole rest is the header and the body stays empty.
    if (auto cut = rest.find("\n\n"); cut != std::string_view::npos) {
        header_text = rest.substr(0, cut);
        body = rest.substr(cut + 2);
    }
    auto header = server::json::parse(header_text);
    if (!header || !header->is_object()) return std::nullopt;
    const std::string* source_type = pointer_text(*header, "/source/type");
    if (!source_type || *source_type != "subagent") return std::nullopt;

    std::vector<std::string_view> pieces;
    if (!blank(body)) pieces.push_back(body);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (!blank(*parts[i])) pieces.push_back(*parts[i]);
    }
    const std::string* message = json_text(*header, "message");
    // The header's own message is used only when neither the body nor a later part has text.
    if (pieces.empty() && message) pieces.push_back(*message);

    Notification n;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) n.text += "\n\n";
        n.text += pieces[i];
    }
    if (const std::string* id = json_text(*header, "id"); id && std::string_view(*id).starts_with(kIdPrefix)) {
        std::string_view child = std::string_view(*id).substr(kIdPrefix.size());
        // For the id "subagent:abc:2" this gives "abc"; without a second colon find returns npos
        // and substr takes the whole rest.
        n.child_session_id = std::string(child.substr(0, child.find(':')));
    }
    if (const std::string* name = pointer_text(*header, "/source/agent_name")) n.agent_name = *name;
    return n;
}

std::optional<EffectMatch> effect_match(const Json& raw, const HistoryEntry& entry, const Notification& n) {
    const auto* call = tool_call(entry);
    if (!call || !call->is_subagent()) return std::nullopt;
    const std::string* child = pointer_text(raw, "/detail/childSessionId");
    if (child && n.child_session_id) {
        // Once both sides name a child session, differing ids rule the call out even if the agent
        // names agree.
        if (*child == *n.child_session_id) return EffectMatch::ChildSession;
        return std::nullopt;
    }
    const std::string* name = pointer_text(raw, "/detail/input/agentName");
    if (!name) name = pointer_text(raw, "/detail/input/agent");
    if (name && n.agent_name && *name == *n.agent_name) return EffectMatch::AgentName;
    return std::nullopt;
}

}  // namespace qarv::transcript::subagent
