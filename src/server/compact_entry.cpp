/*
 * Turns compact JSON text into either a tree or a flat message record. parse_text drives a
 * tree-building handler with the event parser; plain_message walks the tokens itself with a
 * Scanner and builds no tree. Both give up with nothing at the first departure from the form they
 * accept, so a caller needs a general parser to fall back on.
 */
#include "server/compact_entry.hpp"

#include <utility>

#include "server/compact_sax.hpp"
#include "server/tree_sax.hpp"

namespace qarv::server::compact_entry {

std::optional<Json> parse_text(std::string_view text) {
    // The builder json::parse uses, with its depth limit; a key named twice is
    // left to json::parse as well.
    json::TreeSax sax;
    const auto done = compact_sax::parse(text, sax);
    if (!done || !*done || sax.builder.repeated_key()) return std::nullopt;
    return sax.builder.take();
}

namespace {

// A string, when one starts here.
bool quoted(compact_sax::Scanner& in, std::string& out) { return in.peek() == '"' && in.string(out); }

// One content item at its opening brace: {"type":"text","text":...} in either order.
bool plain_part(compact_sax::Scanner& in, std::string& key, std::string& value, std::string* text) {
    if (!in.take('{')) return false;
    bool type = false;
    bool has_text = false;
    do {
        key.clear();
        if (!quoted(in, key) || !in.take(':')) return false;
        // The flag in the condition sends a second "type" to the final else, so a repeated key is
        // refused rather than overwriting the first.
        if (key == "type" && !type) {
            value.clear();
            if (!quoted(in, value) || value != "text") return false;
            type = true;
        } else if (key == "text" && !has_text) {
            // With no destination the text is still scanned, into the scratch string, because its
            // syntax must be checked and the position moved past it.
            std::string& into = text ? *text : value;
            into.clear();
            if (!quoted(in, into)) return false;
            has_text = true;
        } else {
            return false;
        }
    } while (in.take(','));
    return type && has_text && in.take('}');
}

}  // namespace

std::optional<PlainMessage> plain_message(std::string_view text) {
    compact_sax::Scanner in(text);
    if (!in.take('{')) return std::nullopt;
    // Kept per thread so their capacity is reused between calls; Scanner::string appends, hence
    // the clear before each read.
    thread_local std::string key;
    thread_local std::string value;
    PlainMessage out;
    bool id = false;
    bool type = false;
    bool content = false;
    do {
        key.clear();
        if (!quoted(in, key) || !in.take(':')) return std::nullopt;
        if (key == "content") {
            if (content || !in.take('[')) return std::nullopt;
            content = true;
            // In a do-while, continue jumps to the condition, so after an empty array the comma
            // before the next member is still consumed.
            if (in.take(']')) continue;
            do {
                // While the role is unknown the texts are kept provisionally. For content with one
                // item followed by role "assistant", texts gets one entry that is cleared at the
                // end, while parts stays 1.
                const bool keep = !out.role || *out.role == "user";
                std::string* part = keep ? &out.texts.emplace_back() : nullptr;
                if (!plain_part(in, key, value, part)) return std::nullopt;
                ++out.parts;
            } while (in.take(','));
            if (!in.take(']')) return std::nullopt;
            continue;
        }
        std::string* slot = nullptr;
        if (key == "id" && !id) {
            slot = &out.id;
            id = true;
        } else if (key == "type" && !type) {
            slot = &value;
            type = true;
        } else if (key == "role" && !out.role) {
            slot = &out.role.emplace();
        } else if (key == "generationStatus" && !out.status) {
            slot = &out.status.emplace();
        } else {
            return std::nullopt;
        }
        slot->clear();
        if (!quoted(in, *slot)) return std::nullopt;
        // Only "type" is read into the scratch string, so the slot's address tells that member
        // apart from the stored ones.
        if (slot == &value && value != "message") return std::nullopt;
    } while (in.take(','));
    if (!in.take('}') || !in.at_end() || !id || !type) return std::nullopt;
    // The role came after the texts: keep them only for a prompt.
    if (out.role && *out.role != "user") out.texts.clear();
    return out;
}

}  // namespace qarv::server::compact_entry
