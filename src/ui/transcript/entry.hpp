// Entry rendering: one transcript entry as styled lines with link runs for a
// width. The single entry point through which the layout measures an entry,
// the viewport paints it and selection extracts its text.
//
//   RenderedEntry r = entry::render(view, width, flags, cache);
//   r.lines()        the prepared markdown's lines when borrowed, else its own
//   r.prewrapped(w)  every line is one screen row at width w
//
// A prompt of the developer's (roles "user" and "teleport_user") is drawn from
// the rows kept in `flags.user_rows` when given: wrapped once per width and
// flags, its text not even read again on a hit.
//
// The number of lines never depends on the tick or the selection flags, since
// heights are measured once per revision with tick 0 and no selection.
//
//   expand_marker(expanded)   "⏷" for an open entry, "⏵" for a closed one
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "transcript/transcript.hpp"
#include "ui/markdown.hpp"
#include "ui/transcript/entry/linked_lines.hpp"
#include "ui/transcript/user_rows.hpp"

namespace qarv::ui::markdown::cache {
class MarkdownCache;
}  // namespace qarv::ui::markdown::cache

namespace qarv::ui::transcript::entry {

using markdown::LinkedLines;
using markdown::PreparedMarkdown;

constexpr std::string_view expand_marker(bool expanded) { return expanded ? "⏷" : "⏵"; }

// The lines of one rendered entry: owned, or borrowed from cached prepared markdown.
class RenderedEntry {
public:
    static RenderedEntry owned(LinkedLines lines);
    static RenderedEntry borrowed(std::shared_ptr<const PreparedMarkdown> prepared, bool assistant);

    const LinkedLines& lines() const { return prepared_ ? prepared_->lines : lines_; }
    const std::shared_ptr<const PreparedMarkdown>& prepared() const { return prepared_; }
    bool assistant() const { return assistant_; }
    // The prepared markdown's own fit flag, else whether every line fits `width`.
    bool prewrapped(std::uint16_t width) const;
    // The table cells of an assistant answer; null otherwise.
    const std::vector<markdown::TableCell>* table_cells() const;
    // Puts `header` in front; borrowed lines are first copied with their links.
    void prepend(LinkedLines header);
    // The lines, moved out when owned, else copied.
    LinkedLines take_lines() &&;

private:
    LinkedLines lines_;
    std::shared_ptr<const PreparedMarkdown> prepared_;
    bool assistant_ = false;
};

// The per-call state that is not in the entry itself.
struct RenderFlags {
    bool expanded = false;        // the entry's id is in the expanded set
    bool group_expanded = false;  // its tool group's id is
    std::uint64_t tick = 0;       // animation tick
    bool queue_selected = false;  // the queued prompt selected in the message queue
    bool queue_paused = false;
    bool rewind_selected = false;  // the message selected in the rewind list
    // Where prompts' rows are kept per width (none: wrapped on every call),
    // and whether this call draws them or only measures them.
    user_rows::UserRows* user_rows = nullptr;
    user_rows::Use user_rows_use = user_rows::Use::Drawn;
};

RenderedEntry render(const ::qarv::transcript::TranscriptEntry& view, std::uint16_t width, const RenderFlags& flags,
                     markdown::cache::MarkdownCache* cache);

// More than `need` rows that the entry takes at `width`, when a part of it
// shows them: for a settled answer, its first blocks (the rows do not depend
// on colours, so they are measured plain); nullopt for other entries and when
// only the whole entry tells.
std::optional<std::size_t> rows_beyond(const ::qarv::transcript::TranscriptEntry& view, std::uint16_t width,
                                       std::size_t need);

// The reasoning entry's lines (gap line not included).
void push_reasoning(LinkedLines& lines, const server::types::ReasoningEntry& reasoning, bool in_progress, bool local,
                    bool expanded, std::uint64_t tick);
// "  ⎣ Interrupted · What should Qarv do instead?"
void push_interrupt(LinkedLines& lines);

}  // namespace qarv::ui::transcript::entry
