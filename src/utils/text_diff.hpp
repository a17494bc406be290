// The region in which two versions of a text differ, found from both ends.
#pragma once

#include <cstddef>
#include <string_view>

namespace qarv::utils::text_diff {

// The old text's bytes [start, old_end) were replaced by the new text's bytes
// [start, new_end). Equal texts give start == old_end == new_end.
struct ChangedRange {
    std::size_t start = 0;
    std::size_t old_end = 0;
    std::size_t new_end = 0;
    bool operator==(const ChangedRange&) const = default;
};

// The common prefix is taken only up to `from` bytes (whole characters); the
// common suffix never reaches back past the prefix in either text.
ChangedRange changed_range_from(std::string_view old_text, std::string_view new_text, std::size_t from);

}  // namespace qarv::utils::text_diff
