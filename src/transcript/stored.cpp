#include "transcript/stored.hpp"

#include <stdexcept>
#include <utility>

#include "server/compact_entry.hpp"

namespace qarv::transcript {

using server::types::MessageContent;
using server::types::MessageEntry;

namespace {

// The text is write_compact's own output, so it parses; the protocol's reader
// builds the tree without copying members as objects grow. A tree nested past
// that reader's depth limit (patches can build one) is read by the library.
Json parse_compact(std::string_view text) {
    if (auto fast = server::compact_entry::parse_text(text)) return std::move(*fast);
    auto parsed = server::json::parse(text);
    if (parsed) return std::move(*parsed);
    return Json::parse(text);
}

// The "text" of the first content item of a tool call's result, or null.
const Json* first_output_text(const Json& state) {
    const Json* output = server::json::member(state, "output");
    const Json* content = output && output->is_object() ? server::json::member(*output, "content") : nullptr;
    if (!content || !content->is_array() || content->empty() || !(*content)[0].is_object()) return nullptr;
    return server::json::member((*content)[0], "text");
}

// The "outputText" of a tool call whose result's first content item is a
// text equal to it, when it is long enough to be worth leaving out; or null.
Json* repeated_output(Json& tree) {
    constexpr std::size_t kWorthIt = 256;
    auto state = tree.is_object() ? tree.find("state") : tree.end();
    if (state == tree.end() || !state->is_object()) return nullptr;
    auto text = state->find("outputText");
    if (text == state->end() || !text->is_string() || text->get_ref<const std::string&>().size() < kWorthIt)
        return nullptr;
    const Json* first = first_output_text(*state);
    if (!first || !first->is_string() || *first != *text) return nullptr;
    return &*text;
}

// Puts back what freeze() left out.
void restore_output(Json& tree) {
    auto state = tree.find("state");
    if (state == tree.end() || !state->is_object()) return;
    const Json* first = first_output_text(*state);
    auto text = state->find("outputText");
    if (first && text != state->end()) *text = *first;
}

}  // namespace

const RareMembers StoredEntry::kNoRareMembers;

CompactText::CompactText(std::string_view text, bool flag)
    : size_(static_cast<std::uint32_t>(text.size())), flag_(flag) {
    if (text.size() > kMaxSize) throw std::length_error("compact entry text too long");
    if (text.empty()) return;
    data_ = std::make_unique_for_overwrite<char[]>(text.size());
    text.copy(data_.get(), text.size());
}

bool RawJson::elided() const {
    const auto* text = std::get_if<CompactText>(&form_);
    return text && text->flag();
}

Json& RawJson::thaw() {
    if (is_compact()) form_ = json();
    return std::get<Json>(form_);
}

void RawJson::freeze() {
    Json* t = std::get_if<Json>(&form_);
    if (!t) return;
    Json* repeated = repeated_output(*t);
    // Written into a reused buffer, then copied once at its exact size; the
    // repeated text is dropped from the tree before, and put back if it stays.
    Json kept;
    if (repeated) kept = std::exchange(*repeated, nullptr);
    thread_local std::string scratch;
    scratch.clear();
    server::json::write_compact(*t, scratch);
    if (scratch.size() <= CompactText::kMaxSize) {
        form_ = CompactText(scratch, repeated != nullptr);
    } else if (repeated) {
        *repeated = std::move(kept);
    }
    if (scratch.capacity() > 1 << 20) scratch = std::string();
}

void RawJson::freeze(std::string_view written) {
    Json* t = std::get_if<Json>(&form_);
    if (!t) return;
    if (repeated_output(*t) || written.size() > CompactText::kMaxSize) return freeze();
    form_ = CompactText(written);
}

Json RawJson::json() const {
    if (const Json* t = tree()) return *t;
    Json out = parse_compact(std::get<CompactText>(form_).view());
    if (elided()) restore_output(out);
    return out;
}

Json RawJson::take() {
    Json out = is_compact() ? json() : std::move(std::get<Json>(form_));
    form_ = Json();
    return out;
}

void RawJson::write(std::string& out) const {
    if (const Json* t = tree()) {
        server::json::write_compact(*t, out);
    } else if (elided()) {
        server::json::write_compact(json(), out);
    } else {
        out += std::get<CompactText>(form_).view();
    }
}

std::size_t RawJson::text_bytes() const {
    const auto* text = std::get_if<CompactText>(&form_);
    return text ? text->view().size() : 0;
}

Json RawJson::operator[](std::string_view key) const {
    if (const Json* t = tree()) {
        const Json* m = server::json::member(*t, key);
        return m ? *m : Json();
    }
    const Json whole = json();
    const Json* m = server::json::member(whole, key);
    return m ? *m : Json();
}

bool RawJson::operator==(const Json& other) const {
    if (const Json* t = tree()) return *t == other;
    return json() == other;
}

const HistoryEntry& full_parse(const HistoryEntry& parsed, const RawJson& raw, bool content_elided,
                               std::optional<HistoryEntry>& holder) {
    if (!content_elided) return parsed;
    // Only the content parts were left out: the rest of the parse stands.
    HistoryEntry& whole = holder.emplace(parsed);
    auto* m = std::get_if<MessageEntry>(&whole.value);
    if (!m) return whole;
    const Json tree = raw.json();
    if (const Json* content = server::json::member(tree, "content"))
        m->content = server::types::deserialize_message_content(*content);
    return whole;
}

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
