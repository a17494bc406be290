// What a headless run writes on standard output, in one of three formats:
//   text       the text of the newest assistant message, once, at the end
//   json       the whole history as one pretty-printed JSON array, at the end
//   streaming  each history entry as one compact JSON line, once it has settled
//
//   headless_output::Output out(headless_options::OutputFormat::Streaming);
//   if (auto entry = out.consume_entry(params)) out.emit_entry(*entry);   // per history notification
//   out.finalize(history);                                                // text and json, after the turn
//
// Entries are handled as the raw JSON objects the app-server sends, so every
// member reaches the output unchanged and in the order received. An entry has
// settled when its "generationStatus" is absent or anything but "in_progress";
// a settled entry is written once and never kept. Write failures throw
// qarv::Error with the system's reason.
//
// Nothing written can act on a terminal: the JSON formats escape U+0080-U+009F
// as \u0080-style escapes (the same JSON value), and the text format, on a
// terminal, is cleaned of control characters (console::outside_text); through a
// pipe or into a file the text keeps its exact bytes.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>

#include "entry/headless/headless_options.hpp"
#include "server/json.hpp"

namespace qarv::headless_output {

using server::json::Json;

// Entries announced but not settled yet are kept at most this many.
inline constexpr std::size_t kMaxPendingEntries = 512;

// True when the entry's "generationStatus" is absent or not the text "in_progress".
bool is_settled(const Json& entry);

// The text parts of the newest assistant message that has any, joined by a
// blank line; nothing for a history that is not an array or has no such text.
std::optional<std::string> last_assistant_text(const Json& history);

// Compact or pretty JSON text with every C1 control (U+0080-U+009F, which can
// only stand inside a string) written as its \u escape.
std::string escape_c1(std::string json_text);

class Output {
public:
    // `out` is where the result goes (standard output in the program).
    explicit Output(headless_options::OutputFormat format, std::FILE* out = stdout);

    headless_options::OutputFormat format() const { return format_; }
    std::size_t pending_count() const { return pending_.size(); }

    // Takes the params of a "history/entryAdded" or "history/entryUpdated"
    // notification; returns the entry to write now, if any. Only the streaming
    // format looks at them. Throws "streaming entry limit reached (512)" when
    // one more entry would have to be kept.
    std::optional<Json> consume_entry(const Json& params);

    // Writes the entry as one compact JSON line and flushes.
    void emit_entry(const Json& entry);

    // Text and json: writes the result for the whole history; streaming writes nothing.
    void finalize(const Json& history);

private:
    void write_line(const std::string& text);

    headless_options::OutputFormat format_;
    std::FILE* out_;
    bool terminal_;
    std::unordered_map<std::string, Json> pending_;
};

}  // namespace qarv::headless_output
