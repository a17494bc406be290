#include "ui/transcript/layout.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "transcript/walk.hpp"
#include "ui/highlight.hpp"
#include "ui/markdown/cache.hpp"
#include "ui/theme/theme.hpp"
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

namespace {

// The flags besides the entries' stamps and the expanded set that the rows
// depend on: the reasoning display, the ids hidden as merged and the paused queue.
std::uint64_t basis_of(const ::qarv::transcript::Transcript& transcript, bool queue_paused) {
    constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;
    return ::qarv::transcript::Walk::basis(transcript) * kMix + (queue_paused ? 1u : 0u);
}

constexpr std::string_view kGroupPrefix = "tool-group:";

// The first entry whose rows may differ between the two expanded sets: an id
// that joined or left names an entry, or a tool group after its first member
// (the members follow it). An id that names nothing here changes no row.
// Callers that swap ids without changing the set's size also drop the layouts.
std::size_t first_affected(const ExpandedSet& before, const ExpandedSet& now,
                           const ::qarv::transcript::Transcript& transcript) {
    std::size_t first = transcript.size();
    auto note = [&](std::string_view id) {
        if (auto at = transcript.position(id)) first = std::min(first, *at);
        if (id.starts_with(kGroupPrefix)) {
            if (auto at = transcript.position(id.substr(kGroupPrefix.size()))) first = std::min(first, *at);
        }
    };
    for (const auto& id : now)
        if (!before.contains(id)) note(id);
    for (const auto& id : before)
        if (!now.contains(id)) note(id);
    return first;
}

// What the last builds stored in the cache slots, so that the next build can
// take over the rows that still hold. A record counts only for the same
// transcript and while its slot still holds the layout of its revision:
// stamps are never reused, so a slot that was invalidated, rebuilt or belongs
// to a new cache at the same address does not match. Event-loop thread only.
struct Built {
    const TranscriptCache* cache = nullptr;
    const ::qarv::transcript::Transcript* transcript = nullptr;
    std::size_t slot = 0;
    std::uint16_t width = 0;
    std::uint64_t revision = 0;
    std::uint64_t basis = 0;
    std::size_t start = 0;
    // The expanded set the rows were measured with, shared by the records
    // that were built with the same set.
    std::shared_ptr<const ExpandedSet> expanded;
};

class BuildRecords {
public:
    Built* find(const TranscriptCache& cache, std::size_t slot) {
        for (auto& r : records_) {
            if (r.cache == &cache && r.slot == slot) return &r;
        }
        return nullptr;
    }
    void put(Built b) {
        if (Built* r = find(*b.cache, b.slot)) {
            *r = std::move(b);
            return;
        }
        records_[next_] = std::move(b);
        next_ = (next_ + 1) % records_.size();
    }
    // The set of another record of the cache when it equals `expanded`, else a copy.
    std::shared_ptr<const ExpandedSet> kept_set(const TranscriptCache& cache, const ExpandedSet& expanded) const {
        for (const auto& r : records_) {
            if (r.cache == &cache && r.expanded && *r.expanded == expanded) return r.expanded;
        }
        return std::make_shared<const ExpandedSet>(expanded);
    }

private:
    // Two slots each of the main cache and of a few viewed subagents.
    std::array<Built, 8> records_{};
    std::size_t next_ = 0;
};

BuildRecords& records() {
    thread_local BuildRecords r;
    return r;
}

// The flags an entry is measured with (tick 0, no selection).
entry::RenderFlags measured_flags(const ::qarv::transcript::TranscriptEntry& view, const ExpandedSet& expanded,
                                  bool queue_paused) {
    entry::RenderFlags flags;
    flags.expanded = is_expanded(expanded, view.id);
    flags.group_expanded = view.group && is_expanded(expanded, view.group->id);
    flags.queue_paused = queue_paused;
    return flags;
}

}  // namespace

const TranscriptLayout& build_with(TranscriptCache& cache, const ExpandedSet& expanded,
                                   const ::qarv::transcript::Transcript& transcript, std::uint16_t width,
                                   bool queue_paused, const Measurer& measure) {
    const std::uint64_t revision = transcript.revision();
    if (const auto* current = cache.layout(width, revision)) return *current;

    const std::uint64_t basis = basis_of(transcript, queue_paused);
    const std::size_t start = std::min(cache.history_start().value_or(0), transcript.size());
    const std::size_t slot = cache.width_slot(width);
    std::vector<utils::transcript_cache::LayoutEntry> rows;
    utils::scroll::Row y = 0;
    std::size_t from = start;
    Built* last = records().find(cache, slot);
    std::shared_ptr<const ExpandedSet> measured_with;
    // The rows before the first entry that changed since the last build, or
    // whose expanded state changed, stand as they were; the walk goes on from there.
    if (last && last->transcript == &transcript && last->revision != 0 && last->revision < revision &&
        last->width == width && last->basis == basis && last->start == start) {
        if (const auto* outdated = cache.layout(width, last->revision)) {
            from = std::max(start, ::qarv::transcript::Walk::first_changed_since(transcript, last->revision));
            if (!last->expanded) {
                from = start;
            } else if (last->expanded->size() != expanded.size()) {
                from = std::max(start, std::min(from, first_affected(*last->expanded, expanded, transcript)));
            } else {
                // The set the kept rows were measured with stands.
                measured_with = last->expanded;
            }
            const auto keep = std::partition_point(
                outdated->rows.begin(), outdated->rows.end(),
                [&](const utils::transcript_cache::LayoutEntry& r) { return r.index < from; });
            rows.reserve(outdated->rows.size() + 1);
            rows.assign(outdated->rows.begin(), keep);
            if (!rows.empty()) y = utils::scroll::row_add(rows.back().y, rows.back().height);
        }
    }
    // One pass: the walk carries the tool-group run and the hook state along.
    ::qarv::transcript::Walk walk(transcript);
    for (std::size_t i = from; i < transcript.size(); ++i) {
        if (walk.is_hidden(i)) continue;
        const ::qarv::transcript::TranscriptEntry view = walk.borrow(i);
        const entry::RenderFlags flags = measured_flags(view, expanded, queue_paused);
        const std::uint64_t key = effective_revision(view, flags.expanded, flags.group_expanded);
        const auto m = cache.geometry(i, key, width, [&] { return measure(view, flags); });
        rows.push_back({i, y, m.height, m.fits});
        y = utils::scroll::row_add(y, m.height);
    }
    cache.store_layout(width, std::move(rows), revision, y);
    if (!measured_with) measured_with = records().kept_set(cache, expanded);
    records().put(Built{&cache, &transcript, slot, width, revision, basis, start, std::move(measured_with)});
    return *cache.layout(width, revision);
}

namespace {

// The entries are measured as drawn, at tick 0 and without a selection.
Measurer measurer(markdown::cache::MarkdownCache* markdown, std::uint16_t width, user_rows::UserRows* user_rows) {
    return [=](const ::qarv::transcript::TranscriptEntry& view, const entry::RenderFlags& given) {
        // A settled entry the markdown cache holds nothing of is
        // measured plain and outside the cache: its rows do not
        // depend on colours, and in a long session most entries are
        // only ever measured, so they compile no grammar and fill no
        // cache; those drawn are prepared again, highlighted. One
        // still changing, or just settled, goes through the cache,
        // which carries its finished blocks over.
        const bool plain_only = view.parsed && !view.parsed->in_progress() &&
                                !(markdown && markdown->holds(view.index, width, theme::registry::active_index()));
        // A prompt's rows, wrapped here, are kept for the frame that draws them.
        entry::RenderFlags flags = given;
        flags.user_rows = user_rows;
        flags.user_rows_use = user_rows::Use::Measured;
        std::optional<highlight::PlainOnly> plain;
        if (plain_only) plain.emplace();
        const entry::RenderedEntry r = entry::render(view, width, flags, plain_only ? nullptr : markdown);
        const bool fits = r.prewrapped(width);
        const auto& lines = r.lines();
        return utils::transcript_cache::Measure{viewport::measure_known(lines.lines(), lines.len(), width, fits),
                                                fits};
    };
}

}  // namespace

const TranscriptLayout& build(TranscriptCache& cache, markdown::cache::MarkdownCache* markdown,
                              const ExpandedSet& expanded, const ::qarv::transcript::Transcript& transcript,
                              std::uint16_t width, bool queue_paused, user_rows::UserRows* user_rows) {
    return build_with(cache, expanded, transcript, width, queue_paused, measurer(markdown, width, user_rows));
}

bool taller_than(TranscriptCache& cache, markdown::cache::MarkdownCache* markdown, const ExpandedSet& expanded,
                 const ::qarv::transcript::Transcript& transcript, std::uint16_t width, bool queue_paused,
                 user_rows::UserRows* user_rows, utils::scroll::Row limit) {
    const std::uint64_t revision = transcript.revision();
    if (const auto* built = cache.layout(width, revision)) return built->total_height > limit;
    const Measurer measure = measurer(markdown, width, user_rows);
    const std::size_t start = std::min(cache.history_start().value_or(0), transcript.size());
    utils::scroll::Row rows = 0;
    ::qarv::transcript::Walk walk(transcript);
    for (std::size_t i = start; i < transcript.size(); ++i) {
        if (walk.is_hidden(i)) continue;
        const ::qarv::transcript::TranscriptEntry view = walk.borrow(i);
        const entry::RenderFlags flags = measured_flags(view, expanded, queue_paused);
        const std::uint64_t key = effective_revision(view, flags.expanded, flags.group_expanded);
        const utils::transcript_cache::MeasureSlot known = cache.known(i, key, width);
        const utils::scroll::Row need = limit - rows;
        if (known) {
            rows = utils::scroll::row_add(rows, (*known).height);
        } else if (known.lower_bound() > need) {
            rows = utils::scroll::row_add(rows, known.lower_bound());
        } else {
            // One the markdown cache holds is measured from it at no cost.
            std::optional<std::size_t> beyond;
            if (!(markdown && markdown->holds(i, width, theme::registry::active_index())))
                beyond = entry::rows_beyond(view, width, need);
            if (beyond) {
                const auto at_least = static_cast<std::uint16_t>(std::min<std::size_t>(*beyond, 65535));
                cache.note_at_least(i, key, width, at_least);
                rows = utils::scroll::row_add(rows, at_least);
            } else {
                rows = utils::scroll::row_add(rows,
                                              cache.geometry(i, key, width, [&] { return measure(view, flags); }).height);
            }
        }
        if (rows > limit) return true;
    }
    return false;
}

}  // namespace qarv::ui::transcript::layout
