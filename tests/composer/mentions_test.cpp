/*
 * Checks the spans that mark parts of a composer text, such as "@" paths, slash commands and
 * bracketed placeholders. A span is a byte range with an optional payload; add takes only
 * delimited ranges and keeps the list sorted and free of overlaps. sync_at carries the spans over
 * from the old text to an edited one, moving or dropping them as the edit requires, and spans_for
 * returns none for a text they were not made for. expand_range replaces whole spans that have a
 * payload with the payload's text.
 */
#include "composer/mentions.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qarv::mentions {
namespace {

TEST(Mentions, Delimited) {
    struct Case {
        std::string text;
        // Byte offsets with an exclusive end: U+3000 takes three bytes in UTF-8, so the "@a" after
        // it lies at 3 to 5.
        std::size_t start, end;
        bool want;
    };
    const std::vector<Case> cases = {
        {"see @a.txt now", 4, 10, true},
        {"@a.txt", 0, 6, true},           // the text's edges count as delimiters
        {"x@a.txt", 1, 7, false},         // glued to the word before
        {"@a.txtx", 0, 6, false},         // glued to the word after
        {"@a.txt\tok", 0, 6, true},
        {"\u3000@a\u00A0", 3, 5, true},  // Unicode spaces delimit too
        {"/cmd arg", 0, 4, true},
        {"x/cmd", 1, 5, false},
        {"ab[Pasted]cd", 2, 10, true},    // a placeholder needs no delimiters
        {"abc", 2, 2, false},             // empty
        {"abc", 1, 9, false},             // past the end
        {"\xC3\xA9x", 1, 3, false},       // not a character boundary
    };
    for (const auto& c : cases) EXPECT_EQ(delimited(c.text, c.start, c.end), c.want) << c.text << " " << c.start;
}

TEST(Mentions, AddRefusesUndelimitedAndFullAndReplacesOverlaps) {
    Mentions m;
    EXPECT_FALSE(m.add("@ab", 0, 2, nullptr));  // "@a" directly followed by a letter
    EXPECT_TRUE(m.add("x @a", 2, 4, nullptr));   // the same span at the very end
    const std::string text = "[a][b][c]";
    Mentions p;
    ASSERT_TRUE(p.add(text, 0, 3, nullptr));
    ASSERT_TRUE(p.add(text, 6, 9, nullptr));
    // Added last but lying between the other two, so the list must sort by position, not by order
    // of insertion.
    ASSERT_TRUE(p.add(text, 3, 6, nullptr));
    ASSERT_EQ(p.spans().size(), 3u);
    EXPECT_EQ(p.spans()[1].start, 3u);  // sorted
    // Bytes 1 to 8 cut into [0,3), [3,6) and [6,9), so one insertion removes three spans and
    // leaves itself.
    ASSERT_TRUE(p.add(text, 1, 8, nullptr));  // overlaps all three
    ASSERT_EQ(p.spans().size(), 1u);
    EXPECT_EQ(p.spans()[0].start, 1u);

    // One byte longer than the limit, so the refused span still lies inside the text and fails for
    // the count, not for its range.
    std::string many(kMaxSpans + 1, 'x');
    Mentions full;
    for (std::size_t i = 0; i < kMaxSpans; ++i) ASSERT_TRUE(full.add(many, i, i + 1, nullptr));
    EXPECT_FALSE(full.add(many, kMaxSpans, kMaxSpans + 1, nullptr));
    EXPECT_EQ(full.spans().size(), kMaxSpans);
    // Replacing one span is still possible at the limit.
    EXPECT_TRUE(full.add(many, 0, 1, nullptr));
}

TEST(Mentions, SyncAtFollowsEdits) {
    struct Case {
        const char* label;
        std::string before;
        std::size_t start, end;
        std::string after;
        // Where the edit took place; without a value sync_at has to work the change out by
        // comparing the two texts.
        std::optional<std::size_t> position;
        std::optional<std::pair<std::size_t, std::size_t>> want;
    };
    const std::vector<Case> cases = {
        {"typing glued after an @ span drops it", "see @a ", 4, 6, "see @ax ", 6, std::nullopt},
        {"a space first keeps it", "see @a", 4, 6, "see @a x", 6, std::pair{4u, 6u}},
        {"typing glued before it drops it", "see @a", 4, 6, "see x@a", 4, std::nullopt},
        {"glued after a placeholder keeps it", "[P]", 0, 3, "[P]y", 3, std::pair{0u, 3u}},
        {"glued before a placeholder keeps it", "[P]", 0, 3, "x[P]", 0, std::pair{1u, 4u}},
        {"an edit before shifts it", "ab @a", 3, 5, "b @a", 0, std::pair{2u, 4u}},
        {"an edit inside drops it", "ab [P] c", 3, 6, "ab [Q] c", std::nullopt, std::nullopt},
        // Without the position the common prefix would run over the repeated "[P]".
        {"the position places the change", "[P][P]", 3, 6, "[P][P][P]", 0, std::pair{6u, 9u}},
        {"without it the change goes last", "[P][P]", 3, 6, "[P][P][P]", std::nullopt, std::pair{3u, 6u}},
    };
    for (const auto& c : cases) {
        Mentions m;
        ASSERT_TRUE(m.add(c.before, c.start, c.end, nullptr)) << c.label;
        // With "[P][P]" growing to "[P][P][P]", position 0 puts three new bytes in front and moves
        // the span from 3 to 6. Without a position the common prefix covers all six old bytes, so
        // the span stays at 3.
        m.sync_at(c.after, c.position);
        EXPECT_EQ(m.text(), c.after) << c.label;
        if (c.want) {
            ASSERT_EQ(m.spans().size(), 1u) << c.label;
            EXPECT_EQ(m.spans()[0].start, c.want->first) << c.label;
            EXPECT_EQ(m.spans()[0].end, c.want->second) << c.label;
        } else {
            EXPECT_TRUE(m.spans().empty()) << c.label;
        }
    }
}

TEST(Mentions, SpansOfAnOlderTextAreIgnored) {
    Mentions m;
    ASSERT_TRUE(m.add("[P] x", 0, 3, nullptr));
    EXPECT_EQ(m.spans_for("[P] x").size(), 1u);
    EXPECT_TRUE(m.spans_for("[P] xy").empty());
}

TEST(Mentions, ExpandRangeWidenAroundRestore) {
    const std::string text = "a [P] @b [Q]";
    auto p = std::make_shared<const std::string>("pasted");
    std::vector<Mention> spans = {{p, 2, 5}, {nullptr, 6, 8}, {p, 9, 12}};
    // The span without a payload keeps its own text "@b"; the other two become "pasted".
    EXPECT_EQ(expand_range(text, spans, 0, text.size()), "a pasted @b pasted");
    EXPECT_EQ(expand_range(text, spans, 3, text.size()), "P] @b pasted");  // only whole spans
    // Position 3 is inside [2,5) and 7 inside [6,8), so both ends move outwards. The range 5 to 6
    // below only touches its neighbours and stays.
    EXPECT_EQ(Mentions::widen(spans, 3, 7), (std::pair<std::size_t, std::size_t>{2, 8}));
    EXPECT_EQ(Mentions::widen(spans, 5, 6), (std::pair<std::size_t, std::size_t>{5, 6}));

    Mentions m;
    m.restore("a [P] x@b", {{p, 2, 5}, {nullptr, 7, 9}});
    ASSERT_EQ(m.spans().size(), 1u);  // "@b" is glued to "x"
    // Only a position strictly inside counts: 2 and 5 are the edges of the span, where a cursor
    // does not split it.
    EXPECT_EQ(m.around(3)->start, 2u);
    EXPECT_FALSE(m.around(2));
    EXPECT_FALSE(m.around(5));
}

TEST(Mentions, EqualityComparesPayloadTexts) {
    auto a = std::make_shared<const std::string>("x");
    auto b = std::make_shared<const std::string>("x");
    // Two separate allocations with the same text, so comparing the pointers would fail here.
    EXPECT_EQ((Mention{a, 0, 1}), (Mention{b, 0, 1}));
    EXPECT_NE((Mention{a, 0, 1}), (Mention{nullptr, 0, 1}));
    EXPECT_EQ((Mention{nullptr, 0, 1}), (Mention{nullptr, 0, 1}));
}

}  // namespace
}  // namespace qarv::mentions
