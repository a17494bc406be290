#include "ui/markdown/cache.hpp"

#include <algorithm>

#include "ui/highlight.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::markdown::cache {

void MarkdownCache::remove_stale(std::size_t entry, std::uint16_t width) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->entry == entry && it->width == width) {
            total_ -= std::min(total_, it->bytes);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

Shared MarkdownCache::lookup(std::size_t entry, std::uint64_t revision, std::uint16_t width, std::size_t theme,
                             const std::function<PreparedMarkdown()>& build) {
    theme = std::min(theme, theme::kThemeCount - 1);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->entry == entry && it->revision == revision && it->width == width && it->theme == theme &&
            (!it->compiles_before || *it->compiles_before == highlight::compiles_done())) {
            Cached hit = std::move(*it);
            entries_.erase(it);
            entries_.push_back(std::move(hit));
            return entries_.back().prepared;
        }
    }
    remove_stale(entry, width);
    const std::uint64_t compiles = highlight::compiles_done();
    const std::uint64_t plain = highlight::plain_answers();
    auto prepared = std::make_shared<const PreparedMarkdown>(build());
    std::optional<std::uint64_t> compiles_before;
    if (highlight::plain_answers() != plain) compiles_before = compiles;
    const std::size_t bytes = prepared->retained_bytes();
    if (bytes > MAX_CACHED_BYTES) return prepared;
    while (entries_.size() >= MAX_CACHED_ENTRIES ||
           (!entries_.empty() && text::sat_add(total_, bytes) > MAX_CACHED_BYTES)) {
        total_ -= std::min(total_, entries_.front().bytes);
        entries_.pop_front();
    }
    entries_.push_back(Cached{prepared, entry, revision, theme, width, bytes, compiles_before});
    total_ += bytes;
    return prepared;
}

Shared MarkdownCache::prepare(std::size_t entry, std::uint64_t revision, std::uint16_t width, std::size_t theme,
                              const std::vector<std::string>& parts) {
    return lookup(entry, revision, width, theme, [&] {
        std::string source;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) source.push_back('\n');
            source += parts[i];
        }
        return markdown::prepare(source, width, TRANSCRIPT_OPTIONS, false);
    });
}

Shared MarkdownCache::prepare_lines(std::size_t entry, std::uint64_t revision, std::uint16_t width,
                                    std::size_t theme, const std::function<LinkedLines()>& build) {
    return lookup(entry, revision, width, theme, [&] {
        PreparedMarkdown p;
        p.lines = build();
        p.fits_width = false;
        return p;
    });
}

}  // namespace qarv::ui::markdown::cache
