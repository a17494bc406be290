/*
 * Builds transcript entries as JSON marked "local", adds them, and later changes some of them in
 * place. Message-like entries share one builder for their common members, while notices,
 * checkpoints and interrupts are written out directly; all of them reach the transcript through
 * add_entry. Changes to prompts depend on the entry's local flag: a local entry has its JSON
 * patched, another goes through the transcript's calls for parsed entries.
 */
#include "transcript/local.hpp"

#include <algorithm>
#include <vector>

#include "common/utf8.hpp"

namespace qarv::transcript::local {

using server::types::MessageContent;
using server::types::MessageEntry;

namespace {

// Entries are built member by member: an initializer list builds every member
// as a two-element array first, which costs more than the entry itself.
//
// An object's members live in one vector, and a member cannot be moved (its key
// is const): growing the vector copies every member, the long text with them.
// The objects are therefore made with room for all their members.
Json object_with_room(std::size_t members) {
    Json object(Json::value_t::object);
    object.get_ref<Json::object_t&>().reserve(members);
    return object;
}

Json text_item(std::string_view text) {
    Json item = object_with_room(2);
    item["type"] = "text";
    item["text"] = std::string(text);
    return item;
}

// Takes the entry by value and moves it on, so a long text is not copied again on its way into the
// transcript.
void add_entry(Transcript& t, Json entry) {
    Json params(Json::value_t::object);
    params["entry"] = std::move(entry);
    t.add(std::move(params));
}

// Callers pass "completed" for text that is final at once; "in_progress" is used for the
// compaction status, which settle_compact_status finishes.
Json message(std::string_view id, std::string_view role, Json content, std::string_view status) {
    // The six members below and at most two a caller adds.
    Json entry = object_with_room(8);
    entry["id"] = std::string(id);
    entry["type"] = "message";
    entry["role"] = std::string(role);
    entry["content"] = std::move(content);
    entry["generationStatus"] = std::string(status);
    entry["local"] = true;
    return entry;
}

}  // namespace

// The text item comes first, even when the text is empty, then one item per image in the given
// order. set_prompt builds the same layout for parsed entries, so the two must change together.
Json prompt_content(std::string_view text, std::span<const ImageAttachment> images) {
    Json content(Json::value_t::array);
    content.push_back(text_item(text));
    for (const auto& image : images) {
        content.push_back(Json{{"type", "image"}, {"attachment", server::images::encode(image)}});
    }
    return content;
}

void add_notice(Transcript& t, std::string_view id, std::string_view msg) {
    add_entry(t, Json{{"id", std::string(id)}, {"type", "notice"}, {"level", "error"}, {"message", std::string(msg)},
                      {"local", true}});
}

void add_status(Transcript& t, std::string_view id, std::string_view msg) {
    add_entry(t, Json{{"id", std::string(id)}, {"type", "checkpoint"}, {"kind", "status"},
                      {"message", std::string(msg)}, {"local", true}});
}

void add_interrupt(Transcript& t, std::string_view id) {
    add_entry(t, Json{{"id", std::string(id)}, {"type", "interrupt"}, {"generationStatus", "completed"},
                      {"local", true}});
}

void add_message(Transcript& t, std::string_view id, std::string_view role, std::string_view text) {
    // Json::array makes the one-item list explicit; a braced list with a single Json in it can be
    // taken as a copy of that value, depending on the compiler.
    add_entry(t, message(id, role, Json::array({text_item(text)}), "completed"));
}

void add_command_result(Transcript& t, std::string_view id, std::string_view text) {
    add_message(t, id, "command_result", text);
}

void add_command_error(Transcript& t, std::string_view id, std::string_view text) {
    add_message(t, id, "command_error", text);
}

void add_warning(Transcript& t, std::string_view id, std::string_view text) { add_message(t, id, "warning", text); }

void add_prompt(Transcript& t, std::string_view id, std::string_view text, std::span<const ImageAttachment> images,
                bool pending) {
    Json entry = message(id, "user", prompt_content(text, images), "completed");
    // promote_prompts later sets this member to false.
    entry["pending"] = pending;
    add_entry(t, std::move(entry));
}

void add_pending_prompt(Transcript& t, std::string_view id, std::string_view text) { add_prompt(t, id, text, {}, true); }

void add_whats_new(Transcript& t, std::string_view id, std::string_view text, bool after_history) {
    Json entry = message(id, "whats_new", Json::array({text_item(text)}), "completed");
    // These two fill the room that message() leaves for its callers; a third member would make the
    // vector grow and copy the text.
    entry["pinnedBottom"] = true;
    entry["afterHistory"] = after_history;
    add_entry(t, std::move(entry));
}

std::string short_id(std::string_view id) {
    constexpr std::size_t kShort = 8;
    // Cuts only where the ninth byte starts a character: "0123456789" gives "01234567". If that
    // byte continues a character, the cut would split it, so the whole id is returned, as it is
    // for ids of eight bytes or fewer.
    if (id.size() > kShort && !utf8::is_continuation(static_cast<unsigned char>(id[kShort])))
        return std::string(id.substr(0, kShort));
    return std::string(id);
}

void add_rewind_fork(Transcript& t, std::string_view id, std::string_view before, std::string_view after) {
    std::string text = "Forked to a new session.\nsession: ";
    text += short_id(before);
    text += " (before rewind) \u2192 ";
    text += short_id(after);
    text += " (after rewind)";
    add_entry(t, Json{{"id", std::string(id)}, {"type", "checkpoint"}, {"kind", "rewind_fork"}, {"message", text},
                      {"local", true}});
}

// The entry must be settled under the same id, since settle_compact_status finds it by that id
// alone.
void add_compact_status(Transcript& t, std::string_view id) {
    add_entry(t, message(id, "compact_status", Json::array({text_item("Compacting conversation history...")}),
                         "in_progress"));
}

void settle_compact_status(Transcript& t, std::string_view id, std::optional<std::string_view> error) {
    // The presence of an error decides, not its content: an empty error text still gives "Error:
    // ".
    std::string text = error ? "Error: " + std::string(*error) : std::string("Compaction completed.");
    t.patch_local(id, [&](Json& raw) {
        raw["content"] = Json::array({text_item(text)});
        // Set after a failure as well: the status says that the work has ended, and only the text
        // tells the two results apart.
        raw["generationStatus"] = "completed";
    });
}

void add_custom_tools_deprecation(Transcript& t, std::string_view id, std::span<const std::string> tool_names) {
    std::vector<std::string> names(tool_names.begin(), tool_names.end());
    // Sorts a copy, as the caller's names are const; the same tools then give the same text
    // whatever order they came in.
    std::sort(names.begin(), names.end());
    std::string listed;
    for (const auto& name : names) {
        if (!listed.empty()) listed += ", ";
        listed += "`" + name + "`";
    }
    // One tool reads "replace yours (`a`) with a skill", two read "replace yours (`a`, `b`) with
    // skills".
    const char* noun = names.size() == 1 ? "a skill" : "skills";
    add_message(t, id, "custom_tools_deprecation",
                "**Support for custom tools will be deprecated soon.** Ask Qarv to help replace yours (" + listed +
                    ") with " + noun + ".");
}

void set_prompt(Transcript& t, std::string_view id, std::string_view text, std::span<const ImageAttachment> images) {
    auto at = t.position(id);
    // An id that has no position in the transcript is ignored.
    if (!at) return;
    const StoredEntry& e = t.entries()[*at];
    if (e.local) {
        // The content is replaced as a whole, so images that are not passed again disappear from
        // the prompt.
        t.patch_local(id, [&](Json& raw) { raw["content"] = prompt_content(text, images); });
        return;
    }
    // An entry that is not a message has no content to set; it stays as it is and only the
    // revision is raised.
    const auto* m = std::get_if<MessageEntry>(&e.entry().value);
    if (!m) {
        t.raise_revision();
        return;
    }
    // Works on a copy because entries are reached through a const reference. The message's other
    // members keep their values, and replace_parse puts the result in place under the same id.
    MessageEntry changed = *m;
    changed.content.clear();
    changed.content.reserve(1 + images.size());
    changed.content.emplace_back().value.emplace<MessageContent::Text>(std::string(text));
    for (const auto& image : images)
        changed.content.emplace_back().value.emplace<MessageContent::Image>(server::types::Box(image));
    t.replace_parse(id, HistoryEntry{std::move(changed)});
}

// With no images passed, the prompt keeps none of those it had.
void set_text(Transcript& t, std::string_view id, std::string_view text) { set_prompt(t, id, text, {}); }

void promote_prompts(Transcript& t, std::span<const std::string> ids) {
    if (ids.empty() || t.size() == 0) return;
    const std::size_t n = ids.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto at = t.position(ids[i]);
        // A skipped id still counts as a neighbour, because the flags depend on the index in `ids`
        // alone.
        if (!at) continue;
        // For three ids, the first gets follows = false and followed = true, the middle one true
        // for both, and the last true and false. A single id gets false for both.
        const bool follows = i > 0;
        const bool followed = i + 1 < n;
        if (t.entries()[*at].local) {
            t.patch_local(ids[i], [&](Json& raw) {
                raw["pending"] = false;
                raw["followsUser"] = follows;
                raw["followedByUser"] = followed;
            });
        } else {
            // Passes the same three values as the JSON branch, in the same order, so both kinds of
            // entry end up with equal flags.
            t.set_prompt_flags(ids[i], false, follows, followed);
        }
    }
}

}  // namespace qarv::transcript::local
