// Pattern lists reusing earlier results along a subject give what a fresh
// search gives, also for lists that share patterns and for a shortened subject.
#include "ui/highlight/scanner.hpp"

#include <random>

#include <gtest/gtest.h>

namespace {

using namespace qarv::ui::highlight;

std::shared_ptr<const Pattern> pattern(const char* source) {
    auto p = Pattern::compile(source);
    EXPECT_TRUE(p.has_value()) << source;
    return *p;
}

struct Outcome {
    Scanner::Status status;
    int index, start, end;
    bool operator==(const Outcome&) const = default;
};

Outcome outcome(const Scanner::Result& r) {
    if (r.status != Scanner::Status::Match) return {r.status, -1, -1, -1};
    return {r.status, r.index, r.captures.start(0), r.captures.end(0)};
}

TEST(HighlightScanner, ReusedResultsMatchFreshSearches) {
    // Lookbehind, lookahead, \G, an empty match at the end and overlapping
    // runs; and patterns whose places are rare, so that an earlier pattern's
    // match often lies before them (they are then passed over, and looked
    // for again from where that left off).
    const char* sources[] = {"(?<=a)b", "\\Gb+",     "a+",         "b(?=\\n)", "\\(|\\)", "$",
                             "(?<=\\()a*b", "\\(b+", "\\bb\\)", "(?<= )\\(a", "\\)"};
    std::vector<std::shared_ptr<const Pattern>> shared;
    for (const char* s : sources) shared.push_back(pattern(s));
    // Three lists over the same patterns, in other orders.
    const std::vector<std::vector<int>> lists = {{0, 1, 2, 3, 4, 5}, {6, 2, 0, 4, 1}, {2, 7, 8, 9, 6, 10}};
    std::vector<std::unique_ptr<Scanner>> reused_lists, fresh_lists;
    for (const auto& list : lists) {
        std::vector<std::shared_ptr<const Pattern>> with_shared, own;
        for (int i : list) {
            with_shared.push_back(shared[static_cast<std::size_t>(i)]);
            own.push_back(pattern(sources[i]));
        }
        reused_lists.push_back(std::make_unique<Scanner>(std::move(with_shared)));
        fresh_lists.push_back(std::make_unique<Scanner>(std::move(own)));
    }

    std::mt19937 rng(7);
    const std::string alphabet = "ab ()";
    for (int round = 0; round < 300; ++round) {
        std::string subject;
        for (int n = static_cast<int>(rng() % 24); n > 0; --n) subject += alphabet[rng() % alphabet.size()];
        subject += '\n';
        const std::uint64_t id = Scanner::next_subject_id();
        // Starts move forward along one subject, as tokenising does, with a
        // shortened subject (a capture tokenised again) now and then, and
        // now and then one goes back.
        std::size_t at = 0;
        int backs = 2;
        while (at <= subject.size()) {
            bool shortened = rng() % 4 == 0;
            std::string_view s = shortened ? std::string_view(subject).substr(0, (at + subject.size()) / 2 + 1)
                                           : std::string_view(subject);
            if (at > s.size()) s = subject;
            const std::size_t list = rng() % lists.size();
            Outcome got = outcome(reused_lists[list]->search(s, at, id));
            Outcome want = outcome(fresh_lists[list]->search(s, at));
            ASSERT_EQ(got, want) << "subject \"" << s << "\" from " << at << " list " << list + 1;
            if (backs > 0 && rng() % 6 == 0) {
                --backs;
                at = rng() % (at + 1);
            } else {
                at += 1 + rng() % 3;
            }
        }
    }
}

// Patterns of literals, keywords or runs are matched without the engine: the
// same matches and groups as the engine's, next to patterns it searches, also
// by letters beyond ASCII (word characters to the engine) and on broken UTF-8
// (where the engine may read bytes together as one character).
TEST(HighlightScanner, PatternsMatchedWithoutTheEngineMatchAsItDoes) {
    const std::vector<std::vector<const char*>> lists = {
        {",", "[()]", ":(?!:)"},
        {"(?<![<>])=(?![=>])", "(\\()", "((\\)))", "a+"},
        {"\\bab\\b", "(?<!=)[<>]", "&(?![\\&=])", "}", " "},
        {"\\b(a|ab|in|b_1)\\b", "\\b(?<!\\.)(?:if|in)\\b", "(?<![:=])\\b(b|ab)\\b", "[.:]"},
        {"(?<![:=])\\b(b|ab)\\b", "\\b(?<!\\.)(?:if|in)\\b"},
        {"::", "(=>)", "/\\*(?!\\*)", "(\\*/)", "[<>]=(?!=)", "ab"},
        {"\\b(in|if)\\b", "\\b([_[:alpha:]]\\w*)\\b", "[1.]"},
        {"[$_[:alpha:]][$_[:alnum:]]*", "[[:upper:]][[:lower:]\\d]*", "\\s"},
        {"\\b[[:upper:]][[:lower:]]*\\b", "\\w"},
    };
    std::mt19937 rng(5);
    const std::string alphabet[] = {"a",  "b",  " ",   "(",  ")",   ",",   ":",         "=",    "<",    ">",  "&",
                                    "}",  "ab", "=>",  "::", "\t",  "in",  "\xC3\xA9", "\xC3", "\xA9", ".",  "_",
                                    "1",  "if", "b_1", ":b", ".in", "*/",  "/*",        "/**",  "<=",   ">==", "$",
                                    "Ab", "AB", "B1_", "\xE2\x82"};
    for (const auto& sources : lists) {
        std::vector<std::shared_ptr<const Pattern>> plain_patterns, skipping_patterns;
        for (const char* s : sources) {
            plain_patterns.push_back(pattern(s));
            skipping_patterns.push_back(pattern(s));
        }
        Scanner plain(plain_patterns);
        Scanner skipping(skipping_patterns);
        for (int round = 0; round < 300; ++round) {
            std::string subject;
            for (int n = static_cast<int>(rng() % 14); n > 0; --n) subject += alphabet[rng() % std::size(alphabet)];
            subject += '\n';
            // Fresh searches (no subject id): where a start falls inside
            // broken UTF-8, a result reused from an earlier start may differ
            // from a fresh one, on either side.
            for (std::size_t at = 0; at <= subject.size(); at += 1 + rng() % 2) {
                Scanner::use_prefilter(false);
                Scanner::Result want = plain.search(subject, at);
                Scanner::use_prefilter(true);
                Scanner::Result got = skipping.search(subject, at);
                ASSERT_EQ(outcome(got), outcome(want)) << "\"" << subject << "\" from " << at << " list " << sources[0];
                if (want.status != Scanner::Status::Match) continue;
                ASSERT_EQ(got.captures.count(), want.captures.count());
                for (int g = 0; g < want.captures.count(); ++g) {
                    EXPECT_EQ(got.captures.start(g), want.captures.start(g)) << "\"" << subject << "\" group " << g;
                    EXPECT_EQ(got.captures.end(g), want.captures.end(g)) << "\"" << subject << "\" group " << g;
                }
            }
        }
    }
}

TEST(HighlightScanner, PatternThatDoesNotCompileFailsTheSearchNamingIt) {
    auto bad = Pattern::compile("a(b");
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("a(b"), std::string::npos);
    // Compiled on first search: the list fails there, not before.
    Scanner s({pattern("x"), Pattern::lazy("a(b")});
    Scanner::Result r = s.search("xyz\n", 0, Scanner::next_subject_id());
    EXPECT_EQ(r.status, Scanner::Status::Match);  // found at the start: the second is not needed
    r = s.search("yz\n", 0, Scanner::next_subject_id());
    EXPECT_EQ(r.status, Scanner::Status::Failed);
    EXPECT_NE(std::string(r.error).find("a(b"), std::string::npos);
}

}  // namespace
