#include "utils/graphemes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qarv::utils::graphemes {
namespace {

std::vector<std::pair<std::size_t, std::string>> units(std::string_view text) {
    std::vector<std::pair<std::size_t, std::string>> out;
    for (const auto& u : split_graphemes(text)) out.emplace_back(u.offset, std::string(u.text));
    return out;
}

TEST(Graphemes, SplitGraphemes) {
    using U = std::vector<std::pair<std::size_t, std::string>>;
    struct {
        std::string text;
        U expected;
    } cases[] = {
        {"", {}},
        {"ab", {{0, "a"}, {1, "b"}}},
        {"e\u0301x", {{0, "e\u0301"}, {3, "x"}}},
        // A zero-width space is a cluster of its own; it joins the letter before it.
        {"a\u200bb", {{0, "a\u200b"}, {4, "b"}}},
        // At the start, a zero-width cluster joins the visible one after it.
        {"\u200b\u200ba b", {{0, "\u200b\u200ba"}, {7, " "}, {8, "b"}}},
        {"中a", {{0, "中"}, {3, "a"}}},
        // Control characters stand alone; a tab takes in only zero-width clusters.
        {"a\nb", {{0, "a"}, {1, "\n"}, {2, "b"}}},
        {"\r\nx", {{0, "\r\n"}, {2, "x"}}},
        {"\x01\u0301", {{0, "\x01"}, {1, "\u0301"}}},
        {"\t\u200bx", {{0, "\t\u200b"}, {4, "x"}}},
        {"a\tb", {{0, "a"}, {1, "\t"}, {2, "b"}}},
        {"x\x1b", {{0, "x"}, {1, "\x1b"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(units(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace qarv::utils::graphemes
