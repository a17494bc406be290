/*
 * Checks which index entries a query finds and in what order. Small hand-written indexes pin
 * single rules, a generated index of over 200,000 entries shows that size hides nothing, and
 * random trees compare ranked_matches with the plain namespace, a slow second implementation of
 * the ranking. That reference scores the entries one by one, sorts the whole list and cuts it
 * last, so a change to the ranking rules has to be made there as well. Results are mentions: an @,
 * the path, and a slash for a directory.
 */
#include "utils/file_match.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "utils/fuzzy.hpp"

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
    // With limit 2 the empty query takes the keys a and a-b, the first two that are not hidden,
    // and only then sorts the mentions: "@a-b" precedes "@a/" because '-' is less than '/'. The
    // query "nothere/" reaches not/here/a as a subsequence that skips the first slash; not/here
    // itself has no slash at its end to match.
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
    // With zzz this comes to dirs * 1001 + 2 entries, 200,202 for 200 directories.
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
    // The needle has the last key, so a walk that gave up after some number of entries would miss
    // it.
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

// The ranking as plainly as it can be put: every entry scored in full by the
// three searches written out one by one, the rank built field by field, one
// stable sort of the lot, then the cut.
namespace plain {

namespace fz = qarv::utils::fuzzy;

bool separator(char32_t c) {
    return c == U'-' || c == U'.' || c == U'/' || c == U'_';
}

// Gives the best weighted score of the searches, or nothing if none places the entire query. A
// prefix match returns at once with weight 20; otherwise the weights are 18, 13 and 10.
std::optional<std::int64_t> score(const std::string& query, const std::string& candidate) {
    if (query.empty()) return 0;
    std::u32string q, lq, c, lc;
    fz::decode(query, q);
    fz::lower_into(q, lq);
    fz::decode(candidate, c);
    fz::lower_into(c, lc);
    if (lc.size() < lq.size()) return std::nullopt;
    const auto base = [&](const std::vector<std::size_t>& at) { return fz::calculate_score(q, c, lc, at); };
    std::vector<std::size_t> at;
    if (lc.starts_with(lq)) {
        for (std::size_t i = 0; i < lq.size(); ++i) at.push_back(i);
        return 20 * base(at);
    }
    // Lower-casing can lengthen the text, "İ" becoming two characters, so an index into lc may lie
    // past the end of c.
    const auto up = [&](std::size_t j) { return j < c.size() && fz::is_upper(c[j]); };
    std::optional<std::int64_t> best;
    const auto offer = [&](std::int64_t weight) {
        // A search counts only if it placed each query character. value_or(0) also lifts a
        // negative total to 0, so a poor match stays a match. Clearing the positions lets the next
        // search start afresh.
        if (at.size() == lq.size()) best = std::max(best.value_or(0), weight * base(at));
        at.clear();
    };
    // Word-boundary search: the first query character may match anywhere, later ones only at the
    // start of a word or right after the previous match. "fb" in "foo_bar" gives positions 0 and
    // 4. The tests for j == 0 and at.empty() come first because the later ones read lc[j - 1] and
    // at.back().
    for (std::size_t j = 0; j < lc.size() && at.size() < lq.size(); ++j)
        if (lc[j] == lq[at.size()] &&
            (j == 0 || at.empty() || separator(lc[j - 1]) || (up(j) && !up(j - 1)) || at.back() == j - 1))
            at.push_back(j);
    offer(18);
    // Search for one unbroken run. The character that breaks a run is not tried again as the start
    // of a new one: in "aab" the second a ends the run begun by the first, and "ab" is not found.
    for (std::size_t j = 0; j < lc.size() && at.size() < lq.size(); ++j) {
        if (lc[j] == lq[at.size()])
            at.push_back(j);
        else
            at.clear();
    }
    offer(13);
    for (std::size_t j = 0; j < lc.size() && at.size() < lq.size(); ++j)
        if (lc[j] == lq[at.size()]) at.push_back(j);
    offer(10);
    return best;
}

std::pair<std::string, std::string> split_ext(const std::string& t) {
    auto dot = t.rfind('.');
    // A leading or trailing dot starts no extension: ".env" and "x." are all stem, while "a.b.c"
    // splits into "a.b" and ".c".
    if (dot == std::string::npos || dot == 0 || dot + 1 == t.size()) return {t, ""};
    return {t.substr(0, dot), t.substr(dot)};
}

std::string base_name(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<Ranked> ranked(const PathMap& index, const std::string& query, std::size_t limit) {
    // Empty for a query that ends in a slash; the two prefix fields are then true for each entry
    // and decide nothing.
    const std::string name = base_name(query);
    const std::string lname = fz::to_lower(name), lfull = fz::to_lower(query);
    const bool name_dot = lname.find('.') != std::string::npos;
    const auto [name_stem, name_ext] = split_ext(lname);
    std::vector<Ranked> all;
    for (const auto& [path, is_dir] : index) {
        if (base_name(path).starts_with('.') && !name.starts_with('.')) continue;
        const auto s = score(query, path);
        if (!s) continue;
        const std::string lpath = fz::to_lower(path);
        const std::string base = fz::to_lower(base_name(path));
        const auto [stem, ext] = split_ext(base);
        const std::string prefix = name_dot ? name_stem : lname;
        MatchRank r;
        r.dir_exact = is_dir && lpath == lfull;
        r.in_query_dir = query.find('/') != std::string::npos && is_immediate_child(lpath, lfull);
        r.name_exact = name_dot && lname == base;
        r.stem_exact = stem == lname && ext != ".lock";
        r.stem_equal = stem == lname || (name_dot && name_stem == stem);
        // The length test keeps the prefix from reaching into the extension: the name "a." has no
        // extension and stays whole, and "a.c" starts with it, but the stem "a" is too short.
        r.stem_prefix = stem.size() >= prefix.size() && base.starts_with(prefix);
        r.name_prefix = base.starts_with(lname);
        r.same_extension = !name_ext.empty() && ext == name_ext;
        r.score = *s;
        r.depth_rank = -static_cast<std::int64_t>(std::count(path.begin(), path.end(), '/'));
        all.push_back({"@" + path + (is_dir ? "/" : ""), r});
    }
    const auto key = [](const Ranked& x) {
        const MatchRank& r = x.rank;
        // Tuples compare from left to right and false sorts before true, so each flag is negated
        // to put entries that have it first. Negating the numbers puts the larger score, then the
        // shallower path, first.
        return std::tuple(!r.dir_exact, !r.in_query_dir, !r.name_exact, !r.stem_exact, !r.stem_equal, !r.stem_prefix,
                          !r.name_prefix, !r.same_extension, -r.score, -r.depth_rank);
    };
    std::stable_sort(all.begin(), all.end(), [&](const Ranked& a, const Ranked& b) {
        const auto ka = key(a), kb = key(b);
        return ka != kb ? ka < kb : a.mention < b.mention;
    });
    if (all.size() > limit) all.resize(limit);
    return all;
}

}  // namespace plain

// Random trees whose names share stems, extensions, case and separators with
// the queries, so that every rank field, ties of score and depth, and the
// mention order of a directory against its longer siblings all come up; a few
// names are not ASCII, one lower-cases into ASCII.
TEST(FileMatch, RankingEqualsAPlainFullRanking) {
    std::mt19937 rng(78);
    const std::vector<std::string> parts = {"src",    "Src", "main", "ma",    "deps", "d1", "f9",     "a-b", "a_b",
                                            "fooBar", "foo", "x.y",  "index", ".env", "é",  "\u212A", "İx",  "MAIN"};
    const std::vector<std::string> exts = {"", "", ".c", ".md", ".lock", ".toml", ".", ".rs"};
    const auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    const auto segment = [&] {
        std::string s = pick(parts);
        if (rng() % 3 == 0) s += pick(parts);
        return s;
    };
    for (int round = 0; round < 10; ++round) {
        PathMap index;
        std::vector<std::string> paths;
        while (index.size() < 400) {
            std::string path = segment();
            index.emplace(path, true);
            const int depth = static_cast<int>(rng() % 4);
            for (int d = 0; d < depth; ++d) {
                path += "/" + segment();
                // Levels above the last are directories, and the last is one in a quarter of the
                // cases. emplace keeps an existing entry, so with an empty extension the file
                // added after the loop changes nothing.
                index.emplace(path, d + 1 < depth || rng() % 4 == 0);
            }
            path += pick(exts);
            index.emplace(path, false);
            paths.push_back(path);
        }
        std::vector<std::string> queries = {"d",  "ma", "SRC", "src/ma", "deps", "x.y",   "index.md",
                                            ".e", "fb", "a-b", "k",      "é",    "d1/f9", "\u212A"};
        for (int i = 0; i < 10; ++i) {
            const std::string& p = paths[rng() % paths.size()];
            const std::size_t from = rng() % p.size();
            // One to eight bytes from some path. The cut can fall inside a multi-byte character,
            // so queries that are not valid UTF-8 can occur too.
            queries.push_back(p.substr(from, 1 + rng() % std::min<std::size_t>(p.size() - from, 8)));
        }
        for (const std::string& query : queries) {
            MatchQuery q{plain::base_name(query), query, "", false};
            const auto all = plain::ranked(index, query, index.size());
            for (std::size_t limit : {1u, 5u, 100u}) {
                // Called instead of matching because it returns the rank along with the mention,
                // so the scores can be compared too.
                const auto got = ranked_matches(index, q, limit);
                const std::vector<Ranked> want(all.begin(), all.begin() + std::min(limit, all.size()));
                ASSERT_EQ(got.size(), want.size()) << query << " limit " << limit;
                for (std::size_t i = 0; i < got.size(); ++i) {
                    EXPECT_EQ(got[i].mention, want[i].mention) << query << " limit " << limit << " at " << i;
                    EXPECT_EQ(got[i].rank.score, want[i].rank.score) << query << " " << got[i].mention;
                }
            }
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
    // The first occurrence of the directory decides: in mysrc/src/main.c the first "src/" lies
    // inside the name mysrc, and the later, proper one does not count. Extra slashes after the
    // directory are ignored, and the directory is not its own child.
    const Case cases[] = {
        {"src/a.c", "src", true},           {"src/a.c", "src//", true},
        {"pkg/x/src/main.c", "src/", true}, {"mysrc/src/main.c", "src/", false},
        {"src/a/b.c", "src/", false},       {"src/", "src", false},
        {"srcx/a.c", "src", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_immediate_child(c.path, c.dir), c.expected) << c.path << " in " << c.dir;
}

}  // namespace
