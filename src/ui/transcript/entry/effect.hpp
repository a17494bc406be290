// One tool call in the transcript: a header line (status glyph, verb, message,
// suffix), the running subagent's notification text under it, and, when the
// entry is open, its result part: the body, the todo list or the edit diff.
//
//   EffectContext ctx{subagent_text, index, revision, in_progress, local, expanded, grouped};
//   effect::push_effect(lines, entry, ctx, appended_output, tick, width, cache);
//   effect::diff_gutter(entry, in_progress, expanded)   // the diff's gutter, if shown
//
// The number of lines never depends on the tick: only the pulse glyph does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/effect.hpp"
#include "ui/transcript/entry/linked_lines.hpp"

namespace qarv::ui::markdown::cache {
class MarkdownCache;
}  // namespace qarv::ui::markdown::cache

namespace qarv::ui::transcript::entry::effect {

using markdown::links::LinkedLines;
using server::effect::EffectEntry;
using server::effect_output::BodyLine;

// What the entry dispatch knows about the call.
struct EffectContext {
    std::optional<std::string> subagent_text;  // the running subagent's notification
    std::size_t index = 0;                     // with `revision`: the cache key of
    std::uint64_t revision = 0;                // the result part
    bool in_progress = false;
    bool local = false;
    bool expanded = false;
    bool grouped = false;
};

void push_effect(LinkedLines& lines, const EffectEntry& entry, const EffectContext& context,
                 const std::optional<std::string>& appended_output, std::uint64_t tick, std::uint16_t width,
                 markdown::cache::MarkdownCache* cache);

// Appends the result part: the edit diff, else the todo list, else the body.
void push_result(LinkedLines& lines, const EffectEntry& entry, const std::vector<BodyLine>& body, std::uint16_t width);

// The gutter width of the entry's edit diff (the tree prefix not included), or
// nothing when no diff is shown.
std::optional<std::uint16_t> diff_gutter(const EffectEntry& entry, bool in_progress, bool expanded);

// The message lines of a header: while running its lines as they are; open, each
// line wrapped to the room (width - used); closed, one line single-lined and cut
// with "…".
std::vector<std::string> header_message(std::string_view message, std::uint16_t width, std::size_t used,
                                        bool in_progress, bool open);

// Test hook: how many result parts (body formatted, then drawn) have been built
// in this process.
std::uint64_t results_built();

}  // namespace qarv::ui::transcript::entry::effect
