#include "transcript/stored.hpp"

namespace qarv::transcript {

using server::types::MessageContent;
using server::types::MessageEntry;

bool json_flag(const Json& raw, std::string_view key) {
    const Json* v = server::json::member(raw, key);
    return v && v->is_boolean() && v->get<bool>();
}

const std::string* json_text(const Json& raw, std::string_view key) {
    const Json* v = server::json::member(raw, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::optional<std::string> message_text(const HistoryEntry& entry, std::string_view role, std::string_view sep) {
    const auto* m = std::get_if<MessageEntry>(&entry.value);
    if (!m || m->role != role) return std::nullopt;
    std::string out;
    bool first = true;
    for (const MessageContent& c : m->content) {
        const auto* t = std::get_if<MessageContent::Text>(&c.value);
        if (!t) continue;
        if (!first) out += sep;
        out += t->text;
        first = false;
    }
    return out;
}

bool is_reasoning(const HistoryEntry& entry) { return std::holds_alternative<server::types::ReasoningEntry>(entry.value); }

bool is_tool_call(const HistoryEntry& entry) {
    return std::holds_alternative<server::types::Box<server::effect::EffectEntry>>(entry.value);
}

const server::effect::EffectEntry* tool_call(const HistoryEntry& entry) {
    const auto* box = std::get_if<server::types::Box<server::effect::EffectEntry>>(&entry.value);
    return box ? &**box : nullptr;
}

bool is_message_with_role(const HistoryEntry& entry, std::string_view role) {
    const auto* m = std::get_if<MessageEntry>(&entry.value);
    return m && m->role == role;
}

}  // namespace qarv::transcript
