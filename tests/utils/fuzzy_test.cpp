#include "utils/fuzzy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

namespace {

using qarv::utils::fuzzy::score;

struct ScoreCase {
    std::string query;
    std::string candidate;
    std::optional<std::int64_t> expected;
};

TEST(FuzzyScore, ScoresOfTheThreeSearchesAndThePrefix) {
    const ScoreCase cases[] = {
        // Word boundaries at 0 and after "_": 300 - 9 + 10 + 4 + 10 + 4 = 319, times 18.
        {"fb", "foo_bar", 5742},
        // Query case counts only for the exact-case bonus.
        {"FB", "foo_bar", 5598},
        // A lower-to-upper step is a boundary and earns 6: (300 - 6 + 14 + 6) * 18.
        {"fb", "fooBar", 5652},
        // Prefix: (300 + 20 + 20 + 10 + 4 + 4 + 4) * 20.
        {"foo", "foo_bar", 7240},
        // Only the subsequence search matches: a broken run starts over one
        // character later, so "ab" is no run in "xaab"; (196 - 3 + 4 + 4) * 10.
        {"ab", "xaab", 2010},
        // A first match far to the right starts below zero; the total is raised to 0.
        {"z", std::string(60, 'a') + "z", 0},
        // Full Unicode lower-casing: "é" is found in "CAFÉ" at 3; (200 - 12) * 18.
        {"é", "CAFÉ", 3384},
        // "İ" lower-cases to two characters, "i" and a combining dot.
        {"i", "İx", 6200},
        {"", "anything", 0},
        {"", "", 0},
        {"abcd", "abc", std::nullopt},
        {"xyz", "foo_bar", std::nullopt},
        {"ba", "ab", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(score(c.query, c.candidate), c.expected) << c.query << " / " << c.candidate;
}

// One scorer serves many candidates: what a candidate leaves in the working
// storage (a longer match, Unicode text, a failed search) never changes the
// next one's score.
TEST(FuzzyScore, ReusedScorerGivesTheScoresOfSingleCalls) {
    const std::string candidates[] = {"foo_bar", "CAFÉ", "xaab", "fooBar", "ab", "İx", "f", "foo_bar_foo_bar", ""};
    for (const std::string query : {"fb", "FB", "é", "i", "ab", "foo", ""}) {
        qarv::utils::fuzzy::Scorer scorer(query);
        for (int pass = 0; pass < 2; ++pass)
            for (const auto& c : candidates) EXPECT_EQ(scorer(c), score(query, c)) << query << " / " << c;
    }
}

// The quick test never turns away a candidate that scores, Unicode text
// lower-cased into ASCII (KELVIN SIGN, "İ") included.
TEST(FuzzyScore, QuickTestNeverRejectsACandidateThatScores) {
    const std::string candidates[] = {"foo_bar", "FOO/BAR", "\u212A", "İx", "xaab", "ab", "b/a", ""};
    for (const std::string query : {"fb", "k", "i", "ab", "ba", "é", ""}) {
        qarv::utils::fuzzy::Scorer scorer(query);
        for (const auto& c : candidates) {
            // Only ASCII text for an ASCII query is turned away; anything else may match.
            const auto ascii = [](const std::string& t) {
                return std::all_of(t.begin(), t.end(), [](char ch) { return (ch & 0x80) == 0; });
            };
            const bool expected = score(query, c).has_value() || !ascii(c) || !ascii(query);
            EXPECT_EQ(scorer.may_match(c), expected) << query << " / " << c;
        }
    }
}

// The road for lower-cased ASCII text in steps gives the score of a single
// call, and its bound is never below that score: random text of few letters,
// both cases and the separators, so that prefixes, runs, word boundaries and
// long skips all come up.
TEST(FuzzyScore, FindThenScoreGivesTheScoreAndTheBoundHoldsIt) {
    std::mt19937 rng(5108);
    const std::string letters = "abAB_-./";
    const auto text = [&](std::size_t most) {
        std::string t(1 + rng() % most, ' ');
        for (char& c : t) c = letters[rng() % letters.size()];
        return t;
    };
    for (int i = 0; i < 2000; ++i) {
        const std::string query = text(4);
        qarv::utils::fuzzy::Scorer scorer(query);
        for (int j = 0; j < 10; ++j) {
            const std::string candidate = text(i % 2 ? 12 : 70);
            std::string lower;
            ASSERT_TRUE(qarv::utils::fuzzy::lower_ascii(candidate, lower));
            const auto expected = score(query, candidate);
            ASSERT_EQ(scorer.find(lower), expected.has_value()) << query << " / " << candidate;
            if (!expected) continue;
            EXPECT_GE(scorer.bound_found(), *expected) << query << " / " << candidate;
            EXPECT_EQ(scorer.score_found(candidate, lower), *expected) << query << " / " << candidate;
        }
    }
}

TEST(FuzzyScore, CalculateScoreWithoutPositionsIsZero) {
    std::u32string q = U"a", c = U"a";
    EXPECT_EQ(qarv::utils::fuzzy::calculate_score(q, c, c, {}), 0);
}

TEST(FuzzyCase, LowerCasingAndUpperTest) {
    using qarv::utils::fuzzy::is_upper;
    using qarv::utils::fuzzy::to_lower;
    EXPECT_EQ(to_lower("Straße ÄÖÜ"), "straße äöü");
    EXPECT_EQ(to_lower("İ"), "i\u0307");
    EXPECT_EQ(to_lower("ΣΑΣ"), "σασ");
    EXPECT_EQ(to_lower("a\xFF"), "a\uFFFD");
    EXPECT_EQ(to_lower("A\xF0\x9F\x98" "B"), "a\uFFFDb");
    // ASCII is lowered eight bytes at a time: the letters' neighbours stay, and
    // a non-ASCII byte in any place of a long text still takes the Unicode road.
    EXPECT_EQ(to_lower("@ABCXYZ[`abcxyz{ 09/_.-ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
              "@abcxyz[`abcxyz{ 09/_.-abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(to_lower("ABCDEFGHÄBCDEFGH"), "abcdefghäbcdefgh");
    EXPECT_EQ(to_lower("ABCDEFGHIJKLMNOPÄ"), "abcdefghijklmnopä");
    EXPECT_TRUE(is_upper(U'Q'));
    EXPECT_TRUE(is_upper(U'Ä'));
    EXPECT_FALSE(is_upper(U'ä'));
    EXPECT_FALSE(is_upper(U'1'));
}

}  // namespace
