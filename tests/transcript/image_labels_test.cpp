/*
 * Checks the scanner that finds "[Image #N]" labels in text, their positions and their highest
 * number.
 */
#include "transcript/image_labels.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qarv::image_labels {
namespace {

TEST(ImageLabels, Scanning) {
    struct Case {
        std::string text;
        std::vector<std::string> labels;
        std::uint64_t highest;
    } cases[] = {
        {"[Image #1] and [Image #12]", {"[Image #1]", "[Image #12]"}, 12},
        {"[Image #] [Image #a] [Image #3", {}, 0},
        {"[Image #007]", {"[Image #007]"}, 7},
        {"[Image #[Image #2]]", {"[Image #2]"}, 2},
        {"[Image #99999999999999999999999] [Image #4]", {"[Image #99999999999999999999999]", "[Image #4]"}, 4},
    };
    // The number with 23 digits overflows 64 bits: it stays a label but is left out of the
    // highest, which is 4.
    for (const auto& c : cases) {
        EXPECT_EQ(label_texts(c.text), c.labels) << c.text;
        EXPECT_EQ(highest_number(c.text), c.highest) << c.text;
    }
    const auto l = labels_in("ab [Image #5]");
    ASSERT_EQ(l.size(), 1u);
    // "ab " takes 3 bytes and the label 10, so the range is 3 up to, not including, 13.
    EXPECT_EQ(l[0].start, 3u);
    EXPECT_EQ(l[0].end, 13u);
    EXPECT_TRUE(is_placeholder("[Image #x]"));
    EXPECT_FALSE(is_placeholder("image"));
}

}  // namespace
}  // namespace qarv::image_labels
