#include "utils/text_diff.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qarv::utils::text_diff {
namespace {

TEST(TextDiff, ChangedRangeFrom) {
    struct {
        std::string old_text, new_text;
        std::size_t from;
        ChangedRange expected;
    } cases[] = {
        {"abc", "abXc", 3, {2, 2, 3}},
        // No prefix allowed: only the common suffix is taken off.
        {"abc", "abXc", 0, {0, 2, 3}},
        {"abc", "abc", 3, {3, 3, 3}},
        {"abc", "abc", 1, {1, 1, 1}},
        {"aaa", "aa", 3, {2, 3, 2}},
        {"", "new", 0, {0, 0, 3}},
        {"héllo", "hello", 5, {1, 3, 2}},
        // The prefix stops before a character that would pass `from`.
        {"éa", "éb", 1, {0, 3, 3}},
        {"xé", "yé", 9, {0, 1, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(changed_range_from(c.old_text, c.new_text, c.from), c.expected)
            << c.old_text << " -> " << c.new_text << " from " << c.from;
}

}  // namespace
}  // namespace qarv::utils::text_diff
