// History entries: lenient decoding into typed entries.
#include "server/types.hpp"

#include <array>

#include "common/log.hpp"

namespace qarv::server::types {

using record::Positional;
using record::RecordReader;

namespace {

// The words most entries carry; one copy each for the whole process.
const std::array<std::string, 17>& common_words() {
    // Built on the first call and kept until the process ends. Pointers handed out by Word::intern
    // refer straight to these elements, so the array must stay constant. The size 17 is the number
    // of words listed and has to change with them.
    static const std::array<std::string, 17> words{"",          "user",        "assistant", "completed",   "in_progress",
                                                   "failed",    "cancelled",   "pending",   "info",        "warn",
                                                   "warning",   "error",       "status",    "rewind_fork", "model_change",
                                                   "compaction", "interrupted"};
    return words;
}

}  // namespace

// Serves both Word and OptionalWord. The result either borrows from common_words(), and then has
// nothing to free, or owns a heap copy of the text, so the caller's view need not outlive the
// call.
Word::Ptr Word::intern(std::string_view text) {
    // A linear scan with an exact, case-sensitive match: "completed" is shared, while "Completed"
    // gets a heap copy of its own. Comparisons look at the text, so either form behaves alike.
    for (const std::string& word : common_words())
        if (word == text) return Ptr::shared(word);
    return Ptr::owning(std::make_unique<const std::string>(text));
}

namespace {

// Returns none for an item that deserialize_message_content should drop: one without a string
// "type", or a text or image item whose payload is missing or malformed.
std::optional<MessageContent> content_item(const Json& item) {
    const Json* type = json::member(item, "type");
    if (!type || !type->is_string()) return std::nullopt;
    const auto& tag = type->get_ref<const std::string&>();
    if (tag == "text") {
        const Json* text = json::member(item, "text");
        if (!text || !text->is_string()) return std::nullopt;
        return MessageContent{MessageContent::Text{text->get<std::string>()}};
    }
    if (tag == "image") {
        const Json* attachment = json::member(item, "attachment");
        if (!attachment || !attachment->is_object()) return std::nullopt;
        // The decode error is discarded, so a bad attachment costs the message this one item and
        // not the whole entry.
        auto image = record::decode<images::ImageAttachment>(*attachment);
        if (!image) return std::nullopt;
        return MessageContent{MessageContent::Image{Box(std::move(*image))}};
    }
    // An unrecognised type still takes a place in the list. For example, a text item "a", a text
    // item without "text" and an item of type "video" give two results: Text "a" and Other.
    return MessageContent{MessageContent::Other{}};
}

// Records inside an entry are objects; null is absent and every other kind fails.
record::Result<CallbackState> callback_state(const Json& value) {
    RecordReader r(value, "CallbackState", Positional::refused);
    CallbackState state;
    state.status = r.optional<std::string>("status");
    return r.finish(std::move(state));
}

record::Result<NoticeDetail> notice_detail(const Json& value) {
    RecordReader r(value, "NoticeDetail", Positional::refused);
    NoticeDetail d;
    d.kind = r.optional<std::string>("kind");
    d.content = r.optional<std::string>("content");
    d.scope = r.optional<std::string>("scope");
    d.tool_call_id = r.optional<std::string>("toolCallId");
    d.tool_name = r.optional<std::string>("toolName");
    d.hook_name = r.optional<std::string>("hookName");
    d.status = r.optional<std::string>("status");
    d.loop_id = r.optional<std::string>("loopId");
    return r.finish(std::move(d));
}

// An optional nested record: absent or null gives none, a failure fails the entry.
template <typename T, typename Decode>
std::optional<T> nested(RecordReader& r, const Json& entry, std::string_view key, Decode decode) {
    // Null is sorted out here because the record decoders passed in accept only objects and would
    // turn it into a failure.
    const Json* member = json::member(entry, key);
    if (!member || member->is_null()) return std::nullopt;
    auto decoded = decode(*member);
    if (!decoded) {
        // The none returned after a failure looks just like an absent member. The error noted on
        // the entry's reader is what tells them apart, so the caller must check the reader before
        // using the record.
        r.fail(key, std::move(decoded.error()));
        return std::nullopt;
    }
    return std::move(*decoded);
}

// Picks the entry type by tag. None means either an unknown tag or a failed decode; from_value
// turns both into UnknownEntry.
std::optional<HistoryEntry> decode_entry(const std::string& tag, const Json& v) {
    // Must run after the last read, since failures gather in the reader while the fields are being
    // filled. The reader's error text is not passed on.
    auto done = [](RecordReader& r, auto record) -> std::optional<HistoryEntry> {
        if (r.failed()) return std::nullopt;
        return HistoryEntry{std::move(record)};
    };
    if (tag == "message") {
        RecordReader r(v, "MessageEntry", Positional::refused);
        MessageEntry m;
        m.generation_status = r.optional<std::string>("generationStatus");
        m.role = r.defaulted<std::string>("role", "assistant");
        m.source = r.optional<std::string>("source");
        // Content bypasses the reader, so a malformed list cannot fail the message: it only leaves
        // fewer items, or none.
        if (const Json* content = json::member(v, "content")) m.content = deserialize_message_content(*content);
        m.user_display_content = r.optional<Json>("userDisplayContent");
        return done(r, std::move(m));
    }
    if (tag == "reasoning") {
        RecordReader r(v, "ReasoningEntry", Positional::refused);
        ReasoningEntry e;
        e.generation_status = r.optional<std::string>("generationStatus");
        e.text = r.defaulted<std::string>("text");
        return done(r, std::move(e));
    }
    if (tag == "effect") {
        auto effect = record::decode<effect::EffectEntry>(v);
        if (!effect) {
            // The call then shows nothing; the record says why.
            const Json* id = json::member(v, "id");
            // An id that is missing or not a string is logged as empty text, which keeps get_ref
            // from being called on another kind of value.
            log::write(log::Level::Debug, "qarv_rs::server::types", "effect entry did not decode",
                       {{"id", id && id->is_string() ? id->get_ref<const std::string&>() : std::string()},
                        {"err", effect.error().message}});
            return std::nullopt;
        }
        // A variant is as large as its largest alternative, so the effect is boxed to keep its
        // size out of every HistoryEntry.
        return HistoryEntry{Box<effect::EffectEntry>(std::move(*effect))};
    }
    if (tag == "callback") {
        RecordReader r(v, "CallbackEntry", Positional::refused);
        CallbackEntry e;
        e.generation_status = r.optional<std::string>("generationStatus");
        e.title = r.defaulted<std::string>("title");
        e.state = nested<CallbackState>(r, v, "state", callback_state);
        return done(r, std::move(e));
    }
    if (tag == "checkpoint") {
        RecordReader r(v, "CheckpointEntry", Positional::refused);
        CheckpointEntry e;
        e.kind = r.defaulted<std::string>("kind");
        e.message = r.optional<std::string>("message");
        return done(r, std::move(e));
    }
    if (tag == "notice") {
        RecordReader r(v, "NoticeEntry", Positional::refused);
        NoticeEntry e;
        e.level = r.defaulted<std::string>("level");
        e.message = r.defaulted<std::string>("message");
        e.detail = nested<NoticeDetail>(r, v, "detail", notice_detail);
        e.created_at = r.optional<std::uint64_t>("createdAt");
        return done(r, std::move(e));
    }
    // No member is read, so an interrupt entry cannot fail to decode.
    if (tag == "interrupt") return HistoryEntry{InterruptEntry{}};
    return std::nullopt;
}

// Takes a plain optional string directly; through the overload below it would first be converted
// to an OptionalWord, which may copy the text to the heap.
bool is_in_progress(const std::optional<std::string>& status) { return status && *status == "in_progress"; }
bool is_in_progress(const OptionalWord& status) { return status == "in_progress"; }

}  // namespace

// Lifts the history array out before the rest is decoded, so its items can be moved instead of
// copied. The caller's value is used up: its "history" is null afterwards, even when decoding
// fails. Without an array there, the whole value goes to the ordinary decoder.
record::Result<PublicSessionState> take_state(Json&& value) {
    auto history = value.is_object() ? value.find("history") : value.end();
    if (history == value.end() || !history->is_array()) return record::decode<PublicSessionState>(value);
    Json items = std::move(*history);
    *history = nullptr;
    auto state = record::decode<PublicSessionState>(value);
    if (state) {
        // Creates the list even when there are no items, so an empty array ends up as a present,
        // empty history and not as an absent one.
        state->history.emplace();
        state->history->reserve(items.size());
        for (Json& item : items) state->history->emplace_back(std::move(item));
    }
    return state;
}

// Keeps the order of the items that decode; positions may shift against the JSON array where items
// were dropped.
std::vector<MessageContent> deserialize_message_content(const Json& value) {
    std::vector<MessageContent> items;
    if (!value.is_array()) return items;
    for (const auto& item : value) {
        if (auto one = content_item(item)) items.push_back(std::move(*one));
    }
    return items;
}

// For example, a "callback" entry whose "state" is 5 is refused by callback_state, nested marks
// the reader as failed, decode_entry returns none, and the result is UnknownEntry.
HistoryEntry HistoryEntry::from_value(const Json& entry) {
    const Json* type = json::member(entry, "type");
    if (!type || !type->is_string()) return HistoryEntry{};
    return decode_entry(type->get_ref<const std::string&>(), entry).value_or(HistoryEntry{});
}

// Checkpoint, notice, interrupt and unknown entries fall through to false, as does an absent
// status. A new entry type with a generation status needs its own branch here.
bool HistoryEntry::in_progress() const {
    if (const auto* m = std::get_if<MessageEntry>(&value)) return is_in_progress(m->generation_status);
    if (const auto* r = std::get_if<ReasoningEntry>(&value)) return is_in_progress(r->generation_status);
    if (const auto* e = std::get_if<Box<effect::EffectEntry>>(&value)) return is_in_progress((*e)->generation_status);
    if (const auto* c = std::get_if<CallbackEntry>(&value)) return is_in_progress(c->generation_status);
    return false;
}

}  // namespace qarv::server::types
