/*
 * Answers requests for prepared text from a deque ordered by last use, with the most recent at the
 * back. A request looks for its key first; on a miss it builds the text, for markdown by taking
 * over the state of an earlier preparation, and stores the result. Hits and stores both stamp the
 * current frame number and push to the back, and eviction from the front relies on that order. The
 * byte total covers settled entries only, so each change to it has to look at the growing flag.
 */
#include "ui/markdown/cache.hpp"

#include <algorithm>
#include <iterator>

#include "ui/highlight.hpp"
#include "ui/markdown/fence.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::markdown::cache {

// Growing entries were never added to total_, so they are not taken off it. Callers must go on
// from the returned iterator, because erasing from a deque can invalidate the others.
std::deque<MarkdownCache::Cached>::iterator MarkdownCache::drop(std::deque<Cached>::iterator it) {
    if (!it->growing) total_ -= std::min(total_, it->bytes);
    return entries_.erase(it);
}

void MarkdownCache::remove_stale(std::size_t entry, std::uint16_t width) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        it = it->entry == entry && it->width == width ? drop(it) : std::next(it);
    }
}

// Growing entries are stepped over, so the loop can reach the end with the entry count still at
// its limit. The callers have already turned away sizes above MAX_CACHED_BYTES, so dropping
// settled entries is enough for the bytes.
void MarkdownCache::make_room(std::size_t bytes) {
    for (auto it = entries_.begin();
         it != entries_.end() && (entries_.size() >= MAX_CACHED_ENTRIES || text::sat_add(total_, bytes) > MAX_CACHED_BYTES);) {
        it = it->growing ? std::next(it) : drop(it);
    }
}

void MarkdownCache::start_frame() {
    // Least recently used first: once an entry was used by the frame, all after it were.
    for (auto it = entries_.begin(); total_ > MAX_UNDRAWN_BYTES && it != entries_.end() && it->frame != frame_;) {
        it = it->growing ? std::next(it) : drop(it);
    }
    // Whatever is used from here on bears the new number, which tells it apart from what the ended
    // frame used.
    ++frame_;
}

Shared MarkdownCache::hit(std::size_t entry, std::uint64_t revision, std::uint16_t width, std::size_t theme,
                          bool growing) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        // An entry with a block drawn plain matches only while the count of finished compiles
        // stands still: stored at 4, it no longer matches at 5, and the request becomes a miss
        // that draws it again.
        if (it->entry == entry && it->revision == revision && it->width == width && it->theme == theme &&
            (!it->compiles_before || *it->compiles_before == highlight::compiles_done())) {
            // Taken out of the deque before make_room runs, which could otherwise evict this very
            // entry or invalidate the iterator.
            Cached hit = std::move(*it);
            hit.frame = frame_;
            entries_.erase(it);
            if (hit.growing && !growing) {
                // Settled: from now on it is bounded as the others are, and
                // its code is not drawn again.
                hit.growing = false;
                if (hit.continuation) hit.continuation->code.reset();
                // Too large to stay now that the bounds apply: it is already out of the deque, and
                // the caller's pointer keeps it alive.
                if (hit.bytes > MAX_CACHED_BYTES) return hit.prepared;
                make_room(hit.bytes);
                total_ += hit.bytes;
            }
            entries_.push_back(std::move(hit));
            return entries_.back().prepared;
        }
    }
    return nullptr;
}

bool MarkdownCache::holds(std::size_t entry, std::uint16_t width, std::size_t theme) const {
    // Stored keys hold the clamped theme, so the question has to be clamped the same way.
    theme = std::min(theme, theme::kThemeCount - 1);
    return std::any_of(entries_.begin(), entries_.end(), [&](const Cached& c) {
        return c.entry == entry && c.width == width && c.theme == theme;
    });
}

Shared MarkdownCache::store(Cached c) {
    // The kept part of a continued text is not counted again.
    const Continuation* k = c.continuation.get();
    // The size is worked out for growing entries too, since hit needs it when they settle.
    c.bytes = k ? c.prepared->retained_bytes(k->lines, k->cells, k->targets, k->bytes) : c.prepared->retained_bytes();
    if (!c.growing) {
        // A text larger than the whole cache is handed out without being kept, so it does not push
        // out everything else first.
        if (c.bytes > MAX_CACHED_BYTES) return c.prepared;
        make_room(c.bytes);
        total_ += c.bytes;
    } else if (entries_.size() >= MAX_CACHED_ENTRIES) {
        // With no bytes asked for, only the entry count can call for an eviction here.
        make_room(0);
    }
    c.frame = frame_;
    entries_.push_back(std::move(c));
    return entries_.back().prepared;
}

Shared MarkdownCache::prepare(std::size_t entry, std::uint64_t revision, std::uint16_t width, std::size_t theme,
                              const std::vector<std::string>& parts, bool growing) {
    theme = std::min(theme, theme::kThemeCount - 1);
    // The parts are joined only after this lookup fails, so a hit costs no copying of the text.
    if (auto found = hit(entry, revision, width, theme, growing)) return found;
    std::string source;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) source.push_back('\n');
        source += parts[i];
    }
    return miss(entry, revision, width, theme, source, growing);
}

Shared MarkdownCache::prepare_text(std::size_t entry, std::uint64_t revision, std::uint16_t width, std::size_t theme,
                                   std::string_view source, bool growing) {
    theme = std::min(theme, theme::kThemeCount - 1);
    if (auto found = hit(entry, revision, width, theme, growing)) return found;
    return miss(entry, revision, width, theme, source, growing);
}

Shared MarkdownCache::miss(std::size_t entry, std::uint64_t revision, std::uint16_t width, std::size_t theme,
                           std::string_view source, bool growing) {
    // The entry's earlier preparation at this width and theme, to continue.
    const std::uint64_t compiles = highlight::compiles_done();
    const std::uint64_t plain = highlight::plain_answers();
    Cached c{nullptr, nullptr, entry, revision, theme, width, 0};
    c.growing = growing;
    for (auto& e : entries_) {
        if (e.entry == entry && e.width == width && e.theme == theme && e.continuation) {
            if (e.compiles_before && *e.compiles_before != compiles) {
                // Blocks drawn plain while their grammar compiled are not kept
                // once a compile has finished: the text is drawn again from
                // before the first of them.
                forget_from(*e.continuation, e.continuation->plain_from);
            } else {
                // Kept blocks that are still plain keep the entry waiting for a compile.
                c.compiles_before = e.compiles_before;
            }
            // This leaves the old entry without its state but still in the deque, so remove_stale
            // has to follow before anything can look it up. Its byte count is untouched, which
            // keeps the total right when it is dropped.
            c.continuation = std::move(e.continuation);
            // Changed in place unless a caller still holds it.
            c.prepared = e.prepared.use_count() == 1 ? std::move(e.prepared)
                                                     : std::make_shared<PreparedMarkdown>(*e.prepared);
            break;
        }
    }
    remove_stale(entry, width);
    if (!c.prepared) c.prepared = std::make_shared<PreparedMarkdown>();
    if (!c.continuation) c.continuation = std::make_unique<Continuation>();
    prepare_continued(*c.prepared, *c.continuation, source, width, TRANSCRIPT_OPTIONS);
    if (!growing) c.continuation->code.reset();
    // A changed counter means that at least one block was answered plain during this preparation.
    if (highlight::plain_answers() != plain) c.compiles_before = compiles;
    return store(std::move(c));
}

// Works without a continuation, so each miss runs `build` in full. The entry is settled from the
// start and counts towards the bounds.
Shared MarkdownCache::prepare_lines(std::size_t entry, std::uint64_t revision, std::uint16_t width,
                                    std::size_t theme, const std::function<LinkedLines()>& build) {
    theme = std::min(theme, theme::kThemeCount - 1);
    if (auto found = hit(entry, revision, width, theme, false)) return found;
    remove_stale(entry, width);
    const std::uint64_t compiles = highlight::compiles_done();
    const std::uint64_t plain = highlight::plain_answers();
    auto prepared = std::make_shared<PreparedMarkdown>();
    prepared->lines = build();
    prepared->fits_width = false;
    Cached c{std::move(prepared), nullptr, entry, revision, theme, width, 0};
    if (highlight::plain_answers() != plain) c.compiles_before = compiles;
    return store(std::move(c));
}

}  // namespace qarv::ui::markdown::cache
