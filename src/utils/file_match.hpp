// Mention completion over the workspace file index: interprets a typed query
// (list the top level, browse a directory, or search), filters and ranks the
// index's entries and formats the winners as mention strings ("@src/main.c",
// "@src/" for a directory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace qarv::utils::file_match {

// Relative "/"-separated path -> whether it is a directory, in byte order.
using PathMap = std::map<std::string, bool, std::less<>>;

struct MatchQuery {
    std::string name;  // the last segment of the query
    std::string full;  // what is scored against paths; empty when nothing is searched
    std::string dir;   // the directory being browsed, or empty
    bool browse = false;
};

// Sort key of one candidate, compared field by field: true before false, larger
// numbers before smaller ones.
struct MatchRank {
    bool dir_exact = false;
    bool in_query_dir = false;
    bool name_exact = false;
    bool stem_exact = false;
    bool stem_equal = false;
    bool stem_prefix = false;
    bool name_prefix = false;
    bool same_extension = false;
    std::int64_t score = 0;
    std::int64_t depth_rank = 0;
};

struct Ranked {
    std::string mention;
    MatchRank rank;
};

// The mention strings of the best candidates for `query`, best first, at most
// `limit`; nothing once `stop` is requested.
std::vector<std::string> matching(const PathMap& index, std::string_view query, std::size_t limit,
                                  std::stop_token stop = {});

// The ranked candidates for an interpreted query, sorted and cut to `limit`.
// Every entry is looked at; a ranking whose `stop` is requested gives up
// early and returns nothing.
std::vector<Ranked> ranked_matches(const PathMap& index, const MatchQuery& query, std::size_t limit,
                                   std::stop_token stop = {});

// Whether `path` lies directly inside `dir`, either at its start or where the
// first occurrence of "dir/" begins a component.
bool is_immediate_child(std::string_view path, std::string_view dir);

}  // namespace qarv::utils::file_match
