// The transcript layout for one width: the visible entries with their row and
// height, kept per width slot in the TranscriptCache and rebuilt only when the
// transcript's revision moved on or the cache was invalidated. Each entry's
// height is memoised by its render key, so a streaming update re-measures only
// the entry that changed. An outdated layout keeps its rows up to the first
// entry stamped since it was built (unless the reasoning display, the merged
// ids, the expanded set or the paused flag changed) and walks on from there,
// so an update near the end walks only the last entries.
//
// Memory: no rendered line is kept here. Heights are kept for every entry (one
// EntryHeights of 16 bytes per transcript position) and each of the two width
// slots holds one 16-byte LayoutEntry per visible entry: about 48 bytes per
// entry in all, 4.8 MB for 100,000 entries. Rendered lines live only in the
// markdown cache (at most 64 entries and 8 MiB, ui/markdown/cache.hpp) and the
// highlighter's cache (4,096 results, 4 MiB, ui/highlight.hpp), and a prompt's
// rows in the kept prompt rows (64 prompts, 16 MiB, ui/transcript/user_rows.hpp);
// an entry they evicted is rendered again when it is drawn or measured.
//
//   const auto& layout = layout::build(cache, &markdown, expanded, transcript, width, paused);
//   layout::taller_than(cache, &markdown, expanded, transcript, width, paused, rows, limit)
//   layout::effective_revision(entry, expanded, group_expanded)   the render key
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include <functional>

#include "transcript/transcript.hpp"
#include "ui/transcript/entry.hpp"
#include "utils/transcript_cache.hpp"

namespace qarv::ui::markdown::cache {
class MarkdownCache;
}  // namespace qarv::ui::markdown::cache

namespace qarv::ui::transcript::layout {

using utils::transcript_cache::TranscriptCache;
using utils::transcript_cache::TranscriptLayout;
using ExpandedSet = std::set<std::string>;

// The id is in the expanded set.
bool is_expanded(const ExpandedSet& expanded, std::string_view id);

// revision × 16 + 8 expanded + 4 group expanded + 2 first of its group + 1 first pending.
std::uint64_t effective_revision(const ::qarv::transcript::TranscriptEntry& entry, bool expanded, bool group_expanded);

// Measures one entry (render with tick 0 and no selection, then count its rows).
using Measurer =
    std::function<utils::transcript_cache::Measure(const ::qarv::transcript::TranscriptEntry&, const entry::RenderFlags&)>;

// `build` with the measuring step given: the entries whose memoised height is
// missing or outdated are the ones `measure` is called for.
const TranscriptLayout& build_with(TranscriptCache& cache, const ExpandedSet& expanded,
                                   const ::qarv::transcript::Transcript& transcript, std::uint16_t width,
                                   bool queue_paused, const Measurer& measure);

const TranscriptLayout& build(TranscriptCache& cache, markdown::cache::MarkdownCache* markdown,
                              const ExpandedSet& expanded,
                              const ::qarv::transcript::Transcript& transcript, std::uint16_t width, bool queue_paused,
                              user_rows::UserRows* user_rows = nullptr);

// Whether the layout at `width` is taller than `limit` rows, measuring no
// more than it takes: entries are measured in order until their rows pass the
// limit, and a settled answer's first blocks may tell that it alone does (what
// they tell is kept with the heights, so the next frames ask nothing again).
// The layout itself is not built unless it was already.
bool taller_than(TranscriptCache& cache, markdown::cache::MarkdownCache* markdown, const ExpandedSet& expanded,
                 const ::qarv::transcript::Transcript& transcript, std::uint16_t width, bool queue_paused,
                 user_rows::UserRows* user_rows, utils::scroll::Row limit);

}  // namespace qarv::ui::transcript::layout
