/*
 * Tests two text helpers: one folds runs of whitespace into single spaces, trims the ends and
 * drops control characters, the other groups digits in threes.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace qarv::text {
namespace {

TEST(Text, SingleLine) {
    // The literal is split after `\x01` because a hex escape would take the following `b` as
    // another digit.
    const std::pair<std::string, std::string> cases[] = {
        {" a\n\tb   c \r\n", "a b c"},
        {"one\u3000two\u00a0three", "one two three"},
        {"a\x01" "b c\x7f", "ab c"},
        {"\n\t ", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(single_line(input), expected) << input;
}

TEST(Text, Thousands) {
    const std::pair<std::uint64_t, std::string> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1234567, "1,234,567"},
        {std::numeric_limits<std::uint64_t>::max(), "18,446,744,073,709,551,615"},
    };
    for (const auto& [n, expected] : cases) EXPECT_EQ(thousands(n), expected);
}

}  // namespace
}  // namespace qarv::text
