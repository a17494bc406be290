#include "ui/transcript/layout.hpp"

#include "transcript/walk.hpp"
#include "ui/theme.hpp"
#include "ui/transcript/entry.hpp"
#include "ui/transcript/viewport.hpp"
#include "utils/scroll.hpp"

namespace qarv::ui::transcript::layout {

bool is_expanded(const ExpandedSet& expanded, std::string_view id) {
    if (expanded.empty() || id.empty()) return false;
    thread_local std::string key;
    key.assign(id);
    return expanded.contains(key);
}

std::uint64_t effective_revision(const ::qarv::transcript::TranscriptEntry& entry, bool expanded, bool group_expanded) {
    return entry.revision * 16 + (expanded ? 8u : 0u) + (group_expanded ? 4u : 0u) +
           (entry.group && entry.group->first ? 2u : 0u) + (entry.starts_pending_run ? 1u : 0u);
}

const TranscriptLayout& build_with(TranscriptCache& cache, const ExpandedSet& expanded,
                                   const ::qarv::transcript::Transcript& transcript, std::uint16_t width,
                                   bool queue_paused, const Measurer& measure) {
    const std::uint64_t revision = transcript.revision();
    if (const auto* current = cache.layout(width, revision)) return *current;

    std::vector<utils::transcript_cache::LayoutEntry> rows;
    utils::scroll::Row y = 0;
    const std::size_t start = std::min(cache.history_start().value_or(0), transcript.size());
    // One pass: the walk carries the tool-group run and the hook state along.
    ::qarv::transcript::Walk walk(transcript);
    for (std::size_t i = start; i < transcript.size(); ++i) {
        if (walk.is_hidden(i)) continue;
        const ::qarv::transcript::TranscriptEntry view = walk.borrow(i);
        entry::RenderFlags flags;
        flags.expanded = is_expanded(expanded, view.id);
        flags.group_expanded = view.group && is_expanded(expanded, view.group->id);
        flags.queue_paused = queue_paused;
        const std::uint64_t key = effective_revision(view, flags.expanded, flags.group_expanded);
        const auto m = cache.geometry(i, key, width, [&] { return measure(view, flags); });
        rows.push_back({i, y, m.height, m.fits});
        y = utils::scroll::row_add(y, m.height);
    }
    cache.store_layout(width, std::move(rows), revision, y);
    return *cache.layout(width, revision);
}

const TranscriptLayout& build(TranscriptCache& cache, markdown::cache::MarkdownCache* markdown,
                              const ExpandedSet& expanded, const ::qarv::transcript::Transcript& transcript,
                              std::uint16_t width, bool queue_paused) {
    return build_with(cache, expanded, transcript, width, queue_paused,
                      [&](const ::qarv::transcript::TranscriptEntry& view, const entry::RenderFlags& flags) {
                          const entry::RenderedEntry r = entry::render(view, width, flags, markdown);
                          const bool fits = r.prewrapped(width);
                          const auto& lines = r.lines();
                          return utils::transcript_cache::Measure{
                              viewport::measure_known(lines.lines(), lines.len(), width, fits), fits};
                      });
}

}  // namespace qarv::ui::transcript::layout
