/*
 * Turns history notifications and the final history into the run's output. In streaming,
 * consume_entry holds unsettled entries in pending_ by id, applies patches to them there and hands
 * each back once settled, for emit_entry to write. The other two formats ignore notifications and
 * do their work in finalize. Both paths end in write_line, which flushes after each write and
 * throws on failure.
 */
#include "entry/headless/headless_output.hpp"

#include <cerrno>
#include <cstring>

#include "common/console.hpp"
#include "common/error.hpp"
#include "transcript/patch.hpp"

namespace qarv::headless_output {

namespace {

bool is_text(const Json* value, std::string_view text) {
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

}  // namespace

bool is_settled(const Json& entry) {
    return !is_text(server::json::member(entry, "generationStatus"), "in_progress");
}

std::optional<std::string> last_assistant_text(const Json& history) {
    if (!history.is_array()) return std::nullopt;
    // The walk goes from newest to oldest, so an assistant message without usable text falls
    // through to the one before it.
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        const Json& entry = *it;
        if (!entry.is_object() || !is_text(server::json::member(entry, "type"), "message") ||
            !is_text(server::json::member(entry, "role"), "assistant"))
            continue;
        const Json* content = server::json::member(entry, "content");
        if (content == nullptr || !content->is_array()) continue;
        std::string joined;
        bool first = true;
        for (const Json& part : *content) {
            if (!part.is_object() || !is_text(server::json::member(part, "type"), "text")) continue;
            const Json* text = server::json::member(part, "text");
            if (text == nullptr || !text->is_string()) continue;
            // The flag tracks parts, not length, so an empty first part still gets a separator: ""
            // and "b" give "\n\nb".
            if (!first) joined += "\n\n";
            joined += text->get_ref<const std::string&>();
            first = false;
        }
        if (!joined.empty()) return joined;
    }
    return std::nullopt;
}

std::string escape_c1(std::string json_text) {
    // In UTF-8 these are the byte pairs C2 80 .. C2 9F; C2 is never a continuation byte.
    std::size_t at = json_text.find('\xC2');
    if (at == std::string::npos) return json_text;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(json_text.size() + 16);
    std::size_t from = 0;
    for (; at != std::string::npos; at = json_text.find('\xC2', at + 1)) {
        if (at + 1 >= json_text.size()) break;
        const auto next = static_cast<unsigned char>(json_text[at + 1]);
        // Other characters led by C2, such as C2 A9, are left alone; since from does not move, the
        // next append copies them with the surrounding text.
        if (next < 0x80 || next > 0x9F) continue;
        out.append(json_text, from, at - from).append("\\u00").append(1, kHex[next >> 4]).append(1, kHex[next & 0xF]);
        from = at + 2;
        ++at;
    }
    out.append(json_text, from, std::string::npos);
    return out;
}

Output::Output(headless_options::OutputFormat format, std::FILE* out)
    : format_(format), out_(out), terminal_(console::is_terminal(out)) {}

// Handles two shapes of params: a whole entry under "entry", or an "entryId" with a "patch" for an
// entry kept earlier. Malformed params give nothing instead of throwing.
std::optional<Json> Output::consume_entry(const Json& params) {
    if (format_ != headless_options::OutputFormat::Streaming || !params.is_object()) return std::nullopt;
    if (params.contains("entry")) {
        const Json& entry = params["entry"];
        const Json* id = server::json::member(entry, "id");
        if (!entry.is_object() || id == nullptr || !id->is_string()) return std::nullopt;
        const std::string& key = id->get_ref<const std::string&>();
        auto found = pending_.find(key);
        if (is_settled(entry)) {
            // A settled entry is written now; whatever was kept under its id is done with.
            if (found != pending_.end()) pending_.erase(found);
            return entry;
        }
        if (found != pending_.end()) {
            found->second = entry;
        } else {
            // Only a new id counts against the limit; with 512 entries kept, replacing one of them
            // still works.
            if (pending_.size() >= kMaxPendingEntries)
                throw Error("streaming entry limit reached (" + std::to_string(kMaxPendingEntries) + ")");
            pending_.emplace(key, entry);
        }
        return std::nullopt;
    }
    const Json* entry_id = server::json::member(params, "entryId");
    if (entry_id == nullptr || !entry_id->is_string()) return std::nullopt;
    auto found = pending_.find(entry_id->get_ref<const std::string&>());
    // Updates for an id that is not kept are dropped, including late ones for an entry already
    // handed back, so they cannot cause a second line.
    if (found == pending_.end()) return std::nullopt;
    const Json* patch = server::json::member(params, "patch");
    if (patch != nullptr && patch->is_array()) transcript::patch::apply_json_patch(found->second, *patch);
    if (!is_settled(found->second)) return std::nullopt;
    // The entry must be moved out before the erase, which destroys the element that found points
    // to.
    Json done = std::move(found->second);
    pending_.erase(found);
    return done;
}

void Output::write_line(const std::string& text) {
    // Cleared so that an error number left by an earlier call is not reported as the reason for
    // this failure.
    errno = 0;
    bool ok = std::fwrite(text.data(), 1, text.size(), out_) == text.size() && std::fputc('\n', out_) != EOF;
    // The flush stands first in the expression so that it runs even after a failed write. Buffered
    // data may meet its error, such as a full disk, only here.
    ok = std::fflush(out_) == 0 && ok;
    if (!ok) {
        int err = errno;
        throw Error(err != 0 ? std::strerror(err) : "write failed");
    }
}

void Output::emit_entry(const Json& entry) {
    std::string line;
    try {
        line = escape_c1(server::json::to_compact(entry));
    } catch (const std::exception&) {
        // An entry that cannot be serialized becomes a blank line and the stream goes on. The
        // write itself is outside the try, so its errors still reach the caller.
        line.clear();
    }
    write_line(line);
}

void Output::finalize(const Json& history) {
    switch (format_) {
    case headless_options::OutputFormat::Text:
        // Without any assistant text nothing is written, not even a line end.
        if (auto text = last_assistant_text(history)) write_line(console::outside_text(*text, terminal_));
        break;
    case headless_options::OutputFormat::Json:
        if (history.is_array()) write_line(escape_c1(server::json::to_pretty(history)));
        break;
    case headless_options::OutputFormat::Streaming:
        break;
    }
}

}  // namespace qarv::headless_output
