#include "utils/file_match.hpp"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

namespace {

using namespace qarv::utils::file_match;
using Mentions = std::vector<std::string>;

struct MatchCase {
    const char* what;
    PathMap index;
    std::string query;
    std::size_t limit;
    Mentions expected;
};

TEST(FileMatch, QueriesAgainstSmallIndexes) {
    const PathMap tree = {
        {".env", false},       {"a", true},           {"a-b", false},           {"docs", true},
        {"empty", true},       {"mysrc", true},       {"mysrc/src", true},       {"mysrc/src/main.c", false},
        {"pkg", true},         {"pkg/x", true},       {"pkg/x/src", true},       {"pkg/x/src/main.c", false},
        {"src", true},         {"src/.hidden", false}, {"src/a.c", false},        {"src/sub", true},
        {"src/sub/x.c", false}, {"not", true},         {"not/here", true},        {"not/here/a", false},
    };
    const MatchCase cases[] = {
        {"top level, hidden left out, sorted by mention", tree, "", 100,
         {"@a-b", "@a/", "@docs/", "@empty/", "@mysrc/", "@not/", "@pkg/", "@src/"}},
        {"top level stops at the limit in key order", tree, "", 2, {"@a-b", "@a/"}},
        {"browse: children of src and of a deeper src at the first occurrence", tree, "src/", 100,
         {"@src/a.c", "@src/sub/", "@pkg/x/src/main.c"}},
        {"browse an existing empty directory", tree, "empty/", 100, {}},
        {"unknown directory is searched as typed", tree, "nothere/", 100, {"@not/here/a"}},
        {"only slashes", tree, "//", 100, {}},
        {"hidden only when the name starts with a dot", tree, ".en", 100, {"@.env", "@src/.hidden"}},
        {"hidden not found otherwise", tree, "env", 100, {}},
        {"lock files lose the exact stem", {{"deps.lock", false}, {"deps.toml", false}}, "deps", 100,
         {"@deps.toml", "@deps.lock"}},
        {"exact file name before same extension; no subsequence, no entry",
         {{"docs", true}, {"docs/index.md", false}, {"docs/other.txt", false}, {"docs/reindex.md", false}},
         "index.md", 100, {"@docs/index.md", "@docs/reindex.md"}},
        {"directory equal to the query, case-insensitively", {{"src", true}, {"src.rs", false}}, "SRC", 100,
         {"@src/", "@src.rs"}},
        {"children of the directory the query names",
         {{"src", true}, {"src/ma", true}, {"src/ma/x.c", false}, {"src/main.c", false}}, "src/ma", 100,
         {"@src/ma/", "@src/ma/x.c", "@src/main.c"}},
        {"search results cut to the limit", {{"a1", false}, {"a2", false}, {"a3", false}}, "a", 2, {"@a1", "@a2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(matching(c.index, c.query, c.limit), c.expected) << c.what;
}

// `dirs` directories of 1,000 files, then "zzz/needle.txt" last in key order.
PathMap numbered_index(int dirs) {
    PathMap m;
    for (int d = 0; d < dirs; ++d) {
        m.emplace("d" + std::to_string(d), true);
        for (int f = 0; f < 1000; ++f) m.emplace("d" + std::to_string(d) + "/f" + std::to_string(f), false);
    }
    m.emplace("zzz", true);
    m.emplace("zzz/needle.txt", false);
    return m;
}

const PathMap& large_index() {
    static const PathMap index = numbered_index(200);
    return index;
}

TEST(FileMatch, EveryEntryOfALargeIndexCanBeFound) {
    const PathMap& index = large_index();
    EXPECT_EQ(matching(index, "needle", 100), Mentions{"@zzz/needle.txt"});
    const Mentions hits = matching(index, "d199/f999", 100);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front(), "@d199/f999");
}

// Keeping only the best `limit` while walking gives the first `limit` of
// the whole sorted list: same entries, same order, ties included.
TEST(FileMatch, ALimitCutsTheFullRankingAndNothingElse) {
    const PathMap index = numbered_index(20);
    for (const char* query : {"d", "f9", "d1/", "D19/F1", "ne", "f.txt", "zzz"}) {
        const Mentions all = matching(index, query, index.size());
        for (std::size_t limit : {1u, 7u, 100u}) {
            const Mentions cut = matching(index, query, limit);
            const Mentions expected(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(limit, all.size())));
            EXPECT_EQ(cut, expected) << query << " limit " << limit;
        }
    }
}

TEST(FileMatch, AStoppedRankingGivesNothing) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(matching(large_index(), "d", 100, stop.get_token()).empty());
    EXPECT_FALSE(matching(large_index(), "d", 100).empty());
}

TEST(FileMatch, ImmediateChild) {
    struct Case {
        const char* path;
        const char* dir;
        bool expected;
    };
    const Case cases[] = {
        {"src/a.c", "src", true},           {"src/a.c", "src//", true},
        {"pkg/x/src/main.c", "src/", true}, {"mysrc/src/main.c", "src/", false},
        {"src/a/b.c", "src/", false},       {"src/", "src", false},
        {"srcx/a.c", "src", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_immediate_child(c.path, c.dir), c.expected) << c.path << " in " << c.dir;
}

}  // namespace
