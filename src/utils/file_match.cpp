#include "utils/file_match.hpp"

#include <algorithm>
#include <stop_token>

#include "utils/fuzzy.hpp"

namespace qarv::utils::file_match {
namespace {

// How often (in entries, less one) a ranking checks whether it was cancelled.
constexpr std::size_t kStopCheck = 1023;

// Stem and extension (dot included). A dot that opens or ends the text does not
// start an extension.
std::pair<std::string_view, std::string_view> split_ext(std::string_view text) {
    auto dot = text.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) return {text, {}};
    return {text.substr(0, dot), text.substr(dot)};
}

std::string_view strip_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

bool contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

// A candidate before its mention string is made.
struct Candidate {
    const std::string* path;
    bool is_dir;
    MatchRank rank;
    unsigned flags;  // the rank's booleans, the first compared in the highest bit
};

unsigned flags_of(const MatchRank& k) {
    return (k.dir_exact ? 0x80u : 0u) | (k.in_query_dir ? 0x40u : 0u) | (k.name_exact ? 0x20u : 0u) |
           (k.stem_exact ? 0x10u : 0u) | (k.stem_equal ? 0x08u : 0u) | (k.stem_prefix ? 0x04u : 0u) |
           (k.name_prefix ? 0x02u : 0u) | (k.same_extension ? 0x01u : 0u);
}

// Byte order of the mention strings "@" + path + ("/" for a directory),
// without making them.
bool mention_less(const Candidate& a, const Candidate& b) {
    const std::string& pa = *a.path;
    const std::string& pb = *b.path;
    const std::size_t n = std::min(pa.size(), pb.size());
    if (int c = pa.compare(0, n, pb, 0, n); c != 0) return c < 0;
    const std::size_t la = pa.size() + (a.is_dir ? 1 : 0);
    const std::size_t lb = pb.size() + (b.is_dir ? 1 : 0);
    auto at = [](const Candidate& x, std::size_t i) -> unsigned char {
        return static_cast<unsigned char>(i < x.path->size() ? (*x.path)[i] : '/');
    };
    for (std::size_t i = n; i < std::min(la, lb); ++i)
        if (at(a, i) != at(b, i)) return at(a, i) < at(b, i);
    return la < lb;
}

bool candidate_less(const Candidate& a, const Candidate& b) {
    if (a.flags != b.flags) return a.flags > b.flags;
    if (a.rank.score != b.rank.score) return a.rank.score > b.rank.score;
    if (a.rank.depth_rank != b.rank.depth_rank) return a.rank.depth_rank > b.rank.depth_rank;
    return mention_less(a, b);
}

// What the rank needs of the query, worked out once.
struct QueryParts {
    explicit QueryParts(const MatchQuery& q) : lname(fuzzy::to_lower(q.name)), lfull(fuzzy::to_lower(q.full)) {
        const auto [stem, ext] = split_ext(lname);
        name_stem = stem;
        name_ext = ext;
        name_has_dot = contains(lname, '.');
        full_has_slash = contains(q.full, '/');
        prefix = name_has_dot ? name_stem : std::string_view(lname);
    }
    QueryParts(const QueryParts&) = delete;  // the views point into its own strings
    QueryParts& operator=(const QueryParts&) = delete;
    std::string lname;
    std::string lfull;
    std::string_view name_stem, name_ext, prefix;
    bool name_has_dot = false;
    bool full_has_slash = false;
};

// The rank of one candidate, its score and depth left 0. `lpath` is the
// lower-cased path, needed only for a directory or a query with a "/";
// `base` is the lower-cased base name.
MatchRank rank_of(std::string_view lpath, std::string_view base, bool is_dir, const QueryParts& q) {
    MatchRank r;
    auto [stem, ext] = split_ext(base);
    if (is_dir) r.dir_exact = lpath == q.lfull;
    if (q.full_has_slash) r.in_query_dir = is_immediate_child(lpath, q.lfull);
    r.name_exact = q.name_has_dot && q.lname == base;
    r.stem_exact = stem == q.lname && ext != ".lock";
    r.stem_equal = stem == q.lname || (q.name_has_dot && q.name_stem == stem);
    r.stem_prefix = stem.size() >= q.prefix.size() && base.starts_with(q.prefix);
    r.name_prefix = base.starts_with(q.lname);
    r.same_extension = !q.name_ext.empty() && ext == q.name_ext;
    return r;
}

std::int64_t depth_rank(std::string_view path) {
    return -static_cast<std::int64_t>(std::count(path.begin(), path.end(), '/'));
}

// Lower-cased copies of one candidate's path and base name, kept between
// candidates.
struct Scratch {
    std::string lpath;
    std::string lbase;
};

}  // namespace

bool is_immediate_child(std::string_view path, std::string_view dir) {
    std::string prefix(strip_trailing_slashes(dir));
    prefix.push_back('/');
    std::string_view rest;
    if (path.starts_with(prefix)) {
        rest = path.substr(prefix.size());
    } else {
        auto at = path.find(prefix);
        if (at == std::string_view::npos || at == 0 || path[at - 1] != '/') return false;
        rest = path.substr(at + prefix.size());
    }
    return !rest.empty() && !contains(rest, '/');
}

std::vector<Ranked> ranked_matches(const PathMap& index, const MatchQuery& q, std::size_t limit,
                                   std::stop_token stop) {
    if (limit == 0) return {};
    // With a search text: the best `limit` so far, a heap whose front ranks
    // last. Without one: the first `limit` entries in key order.
    std::vector<Candidate> best;
    best.reserve(std::min(limit, index.size()));
    const QueryParts parts(q);
    const std::string_view dir_itself = strip_trailing_slashes(q.dir);
    const bool name_hidden = q.name.starts_with('.');
    const bool search = !q.full.empty();
    fuzzy::Scorer scorer(q.full);
    Scratch scratch;

    std::size_t seen = 0;
    for (const auto& [path, is_dir] : index) {
        if ((++seen & kStopCheck) == 0 && stop.stop_requested()) return {};
        if (!q.dir.empty()) {
            if (is_dir && path == dir_itself) continue;
            if (!is_immediate_child(path, q.dir)) continue;
        } else if (q.browse && contains(path, '/')) {
            continue;
        }
        const std::size_t base_at = path.rfind('/') + 1;  // 0 without a "/"
        if (std::string_view(path).substr(base_at).starts_with('.') && !name_hidden) continue;
        // Most entries fail the quick test. ASCII text for an ASCII query,
        // nearly every other one, is lower-cased once and byte-wise, and its
        // leftmost match found, before anything else is worked out.
        if (search && !scorer.may_match(path)) continue;
        const bool ascii = search && scorer.ascii() && fuzzy::lower_ascii(path, scratch.lpath);
        if (ascii && !scorer.find(scratch.lpath)) continue;
        std::string_view lpath;
        std::string_view lbase;
        if (ascii) {
            lpath = scratch.lpath;
            lbase = lpath.substr(base_at);
        } else {
            if (is_dir || parts.full_has_slash) fuzzy::to_lower(path, scratch.lpath);
            fuzzy::to_lower(std::string_view(path).substr(base_at), scratch.lbase);
            lpath = scratch.lpath;
            lbase = scratch.lbase;
        }
        MatchRank rank = rank_of(lpath, lbase, is_dir, parts);
        const unsigned flags = flags_of(rank);
        if (!search) {
            rank.depth_rank = depth_rank(path);
            best.push_back({&path, is_dir, rank, flags});
            if (best.size() >= limit) break;
            continue;
        }
        const bool full = best.size() == limit;
        // An entry whose flags already rank it below the last of a full list
        // cannot enter it, whatever its score.
        if (full && flags < best.front().flags) continue;
        if (ascii) {
            // Nor one of the same flags whose score cannot reach the last one's.
            if (full && flags == best.front().flags && scorer.bound_found() < best.front().rank.score) continue;
            rank.score = scorer.score_found(path, lpath);
        } else if (auto s = scorer(path)) {
            rank.score = *s;
        } else {
            continue;
        }
        // Nor can one of the same flags and a lower score.
        if (full && flags == best.front().flags && rank.score < best.front().rank.score) continue;
        rank.depth_rank = depth_rank(path);
        Candidate c{&path, is_dir, rank, flags};
        if (!full) {
            best.push_back(c);
            std::push_heap(best.begin(), best.end(), candidate_less);
        } else if (candidate_less(c, best.front())) {
            std::pop_heap(best.begin(), best.end(), candidate_less);
            best.back() = c;
            std::push_heap(best.begin(), best.end(), candidate_less);
        }
    }

    std::sort(best.begin(), best.end(), candidate_less);
    std::vector<Ranked> out;
    out.reserve(best.size());
    for (const Candidate& c : best) out.push_back({"@" + *c.path + (c.is_dir ? "/" : ""), c.rank});
    return out;
}

std::vector<std::string> matching(const PathMap& index, std::string_view query, std::size_t limit,
                                  std::stop_token stop) {
    MatchQuery q;
    if (query.empty()) {
        q.browse = true;
    } else if (query.ends_with('/')) {
        q.dir = std::string(query);
        q.browse = true;
    } else {
        auto slash = query.rfind('/');
        q.name = std::string(slash == std::string_view::npos ? query : query.substr(slash + 1));
        q.full = std::string(query);
    }
    std::vector<Ranked> ranked = ranked_matches(index, q, limit, stop);
    if (stop.stop_requested()) return {};

    if (ranked.empty() && query.ends_with('/')) {
        std::string_view stripped = strip_trailing_slashes(query);
        if (stripped.empty()) return {};
        auto it = index.find(stripped);
        if (it != index.end() && it->second) return {};
        ranked = ranked_matches(index, MatchQuery{"", std::string(query), "", false}, limit, stop);
    }

    std::vector<std::string> out;
    out.reserve(ranked.size());
    for (auto& r : ranked) out.push_back(std::move(r.mention));
    return out;
}

}  // namespace qarv::utils::file_match
