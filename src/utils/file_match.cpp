#include "utils/file_match.hpp"

#include <algorithm>
#include <stop_token>

#include "utils/fuzzy.hpp"

namespace qarv::utils::file_match {
namespace {

// How often (in entries, less one) a ranking checks whether it was cancelled.
constexpr std::size_t kStopCheck = 1023;

std::string_view base_name(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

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
    unsigned f = 0;
    for (bool b : {k.dir_exact, k.in_query_dir, k.name_exact, k.stem_exact, k.stem_equal, k.stem_prefix,
                   k.name_prefix, k.same_extension})
        f = (f << 1) | (b ? 1u : 0u);
    return f;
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

// Lower-cased copies of one candidate's name and path, kept between candidates.
struct Scratch {
    std::string lbase;
    std::string lpath;
};

MatchRank rank_of(std::string_view path, std::string_view base_raw, bool is_dir, const MatchQuery& q,
                  std::string_view lname, std::string_view lfull, std::int64_t score, Scratch& scratch) {
    MatchRank r;
    std::string& lbase = scratch.lbase;
    std::string& lpath = scratch.lpath;
    fuzzy::to_lower(base_raw, lbase);
    std::string_view base = lbase;
    auto [stem, ext] = split_ext(base);
    auto [name_stem, name_ext] = split_ext(lname);
    const bool name_has_dot = contains(lname, '.');
    const bool full_has_slash = contains(q.full, '/');

    if (is_dir || full_has_slash) {
        fuzzy::to_lower(path, lpath);
        r.dir_exact = is_dir && lpath == lfull;
        r.in_query_dir = full_has_slash && is_immediate_child(lpath, lfull);
    }
    r.name_exact = name_has_dot && lname == base;
    r.stem_exact = stem == lname && ext != ".lock";
    r.stem_equal = stem == lname || (name_has_dot && name_stem == stem);
    std::string_view prefix = name_has_dot ? name_stem : lname;
    r.stem_prefix = stem.size() >= prefix.size() && base.starts_with(prefix);
    r.name_prefix = base.starts_with(lname);
    r.same_extension = !name_ext.empty() && ext == name_ext;
    r.score = score;
    r.depth_rank = -static_cast<std::int64_t>(std::count(path.begin(), path.end(), '/'));
    return r;
}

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
    const std::string lname = fuzzy::to_lower(q.name);
    const std::string lfull = fuzzy::to_lower(q.full);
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
        const std::string_view base = base_name(path);
        if (base.starts_with('.') && !name_hidden) continue;
        if (!search) {
            MatchRank rank = rank_of(path, base, is_dir, q, lname, lfull, 0, scratch);
            best.push_back({&path, is_dir, rank, flags_of(rank)});
            if (best.size() >= limit) break;
            continue;
        }
        if (!scorer.may_match(path)) continue;
        MatchRank rank = rank_of(path, base, is_dir, q, lname, lfull, 0, scratch);
        const unsigned flags = flags_of(rank);
        const bool full = best.size() == limit;
        // An entry whose flags already rank it below the last of a full list
        // cannot enter it, whatever its score.
        if (full && flags < best.front().flags) continue;
        auto s = scorer(path);
        if (!s) continue;
        rank.score = *s;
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
