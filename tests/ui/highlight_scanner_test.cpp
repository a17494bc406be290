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
    // Lookbehind, lookahead, \G, an empty match at the end and overlapping runs.
    const char* sources[] = {"(?<=a)b", "\\Gb+", "a+", "b(?=\\n)", "\\(|\\)", "$", "(?<=\\()a*b"};
    std::vector<std::shared_ptr<const Pattern>> shared;
    for (const char* s : sources) shared.push_back(pattern(s));
    // Two lists over the same patterns, in other orders.
    Scanner first({shared[0], shared[1], shared[2], shared[3], shared[4], shared[5]});
    Scanner second({shared[6], shared[2], shared[0], shared[4], shared[1]});
    std::vector<std::shared_ptr<const Pattern>> own_first, own_second;
    for (int i : {0, 1, 2, 3, 4, 5}) own_first.push_back(pattern(sources[i]));
    for (int i : {6, 2, 0, 4, 1}) own_second.push_back(pattern(sources[i]));
    Scanner fresh_first(own_first);
    Scanner fresh_second(own_second);

    std::mt19937 rng(7);
    const std::string alphabet = "ab ()";
    for (int round = 0; round < 300; ++round) {
        std::string subject;
        for (int n = static_cast<int>(rng() % 24); n > 0; --n) subject += alphabet[rng() % alphabet.size()];
        subject += '\n';
        const std::uint64_t id = Scanner::next_subject_id();
        // Starts only move forward along one subject, as tokenising does, with
        // a shortened subject (a capture tokenised again) now and then.
        std::size_t at = 0;
        while (at <= subject.size()) {
            bool shortened = rng() % 4 == 0;
            std::string_view s = shortened ? std::string_view(subject).substr(0, (at + subject.size()) / 2 + 1)
                                           : std::string_view(subject);
            if (at > s.size()) s = subject;
            bool use_first = rng() % 2 == 0;
            Scanner& reused = use_first ? first : second;
            Scanner& fresh = use_first ? fresh_first : fresh_second;
            Outcome got = outcome(reused.search(s, at, id));
            Outcome want = outcome(fresh.search(s, at));
            ASSERT_EQ(got, want) << "subject \"" << s << "\" from " << at << " list " << (use_first ? 1 : 2);
            at += 1 + rng() % 3;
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
