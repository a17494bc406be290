#include "utils/file_match.hpp"

#include <algorithm>
#include <tuple>

#include "utils/fuzzy.hpp"

namespace qarv::utils::file_match {
namespace {

// Entries looked at per ranking, matched or not.
constexpr std::size_t kBudget = 32000;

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

auto key(const Ranked& r) {
    const MatchRank& k = r.rank;
    // Booleans and numbers are negated so that ascending order puts true and
    // larger values first.
    return std::make_tuple(!k.dir_exact, !k.in_query_dir, !k.name_exact, !k.stem_exact, !k.stem_equal,
                           !k.stem_prefix, !k.name_prefix, !k.same_extension, -k.score, -k.depth_rank,
                           std::string_view(r.mention));
}

MatchRank rank_of(std::string_view path, bool is_dir, const MatchQuery& q, std::string_view lname,
                  std::string_view lfull, std::int64_t score) {
    MatchRank r;
    std::string lpath = fuzzy::to_lower(path);
    std::string_view base = base_name(lpath);
    auto [stem, ext] = split_ext(base);
    auto [name_stem, name_ext] = split_ext(lname);
    const bool name_has_dot = contains(lname, '.');

    r.dir_exact = is_dir && lpath == lfull;
    r.in_query_dir = contains(q.full, '/') && is_immediate_child(lpath, lfull);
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

std::vector<Ranked> ranked_matches(const PathMap& index, const MatchQuery& q, std::size_t limit) {
    std::vector<Ranked> out;
    const std::string lname = fuzzy::to_lower(q.name);
    const std::string lfull = fuzzy::to_lower(q.full);
    const std::string_view dir_itself = strip_trailing_slashes(q.dir);
    const bool name_hidden = q.name.starts_with('.');

    std::size_t seen = 0;
    for (const auto& [path, is_dir] : index) {
        if (seen++ == kBudget) break;
        if (!q.dir.empty()) {
            if (is_dir && path == dir_itself) continue;
            if (!is_immediate_child(path, q.dir)) continue;
        } else if (q.browse && contains(path, '/')) {
            continue;
        }
        if (base_name(path).starts_with('.') && !name_hidden) continue;
        std::int64_t score = 0;
        if (!q.full.empty()) {
            auto s = fuzzy::score(q.full, path);
            if (!s) continue;
            score = *s;
        }
        std::string mention = "@" + path + (is_dir ? "/" : "");
        out.push_back({std::move(mention), rank_of(path, is_dir, q, lname, lfull, score)});
        if (q.full.empty() && out.size() >= limit) break;
    }

    auto less = [](const Ranked& a, const Ranked& b) { return key(a) < key(b); };
    if (out.size() > limit) {
        std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(limit), out.end(), less);
        out.resize(limit);
    } else {
        std::sort(out.begin(), out.end(), less);
    }
    return out;
}

std::vector<std::string> matching(const PathMap& index, std::string_view query, std::size_t limit) {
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
    std::vector<Ranked> ranked = ranked_matches(index, q, limit);

    if (ranked.empty() && query.ends_with('/')) {
        std::string_view stripped = strip_trailing_slashes(query);
        if (stripped.empty()) return {};
        auto it = index.find(stripped);
        if (it != index.end() && it->second) return {};
        ranked = ranked_matches(index, MatchQuery{"", std::string(query), "", false}, limit);
    }

    std::vector<std::string> out;
    out.reserve(ranked.size());
    for (auto& r : ranked) out.push_back(std::move(r.mention));
    return out;
}

}  // namespace qarv::utils::file_match
