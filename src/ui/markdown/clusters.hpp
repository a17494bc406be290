// Walking the extended grapheme clusters of a row of styled characters with
// their display widths, as the toolkit segments and measures the row's text,
// without building a list.
//
//   text::for_each_cluster(row, 0, row.size(), [&](std::size_t chars, std::size_t width) { ... });
#pragma once

#include <cstddef>
#include <utility>

#include "ui/markdown/text.hpp"

namespace qarv::ui::markdown::text {

// The cluster that starts at row[k] within row[begin, end): (characters, display width).
// Printable ASCII followed by ASCII is a cluster of its own, one column wide.
std::pair<std::size_t, std::size_t> cluster_at(RowView row, std::size_t k, std::size_t end);
// False when a character is not a Unicode scalar value; such rows are measured
// through `word_widths`.
bool all_scalars(RowView row);
// The cluster that starts at the scalar value c >= 0x80 when printable ASCII
// follows it: whether c is a cluster of its own there, and its display width
// alone. Printable ASCII characters all take part in segmentation alike, so
// the answer holds for any of them; it is computed once per character and kept.
struct Lone {
    bool alone = false;
    std::size_t width = 0;
};
Lone lone_before_ascii(char32_t c);

template <typename Fn>
void for_each_cluster(RowView row, std::size_t begin, std::size_t end, Fn&& fn) {
    if (!all_scalars(row.subspan(begin, end - begin))) {
        for (auto [count, w] : word_widths(row, begin, end).clusters) fn(count, w);
        return;
    }
    for (std::size_t k = begin; k < end;) {
        const char32_t c = row[k].ch;
        if (c >= 0x20 && c < 0x7F && (k + 1 == end || row[k + 1].ch < 0x80)) {
            fn(std::size_t{1}, std::size_t{1});
            ++k;
            continue;
        }
        if (c >= 0x80 && k + 1 < end && row[k + 1].ch >= 0x20 && row[k + 1].ch < 0x7F) {
            const Lone lone = lone_before_ascii(c);
            if (lone.alone) {
                fn(std::size_t{1}, lone.width);
                ++k;
                continue;
            }
        }
        auto [count, w] = cluster_at(row, k, end);
        fn(count, w);
        k += count;
    }
}

}  // namespace qarv::ui::markdown::text
