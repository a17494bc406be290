// Subsequence scoring for completion and list filters, and the full Unicode
// lower-casing it relies on.
//
//   score("fb", "foo_bar")  -> 5742   (word-boundary match at 0 and 4)
//   score("xyz", "foo_bar") -> nullopt (not a subsequence)
//
// A score is only comparable with scores of the same query; larger is better.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qarv::utils::fuzzy {

// The score of `candidate` for `query`: nothing when the lower-cased query is
// not a subsequence of the lower-cased candidate; 0 for an empty query.
std::optional<std::int64_t> score(std::string_view query, std::string_view candidate);

// `score` for one query against many candidates: the query is lower-cased once
// and the working storage is kept between calls. One thread at a time.
//
//   Scorer s("cmp");
//   for (const auto& path : paths) if (auto v = s(path)) ...   // == score("cmp", path)
class Scorer {
public:
    explicit Scorer(std::string_view query);
    std::optional<std::int64_t> operator()(std::string_view candidate);
    // A quick test before the score: false only when the score would be none.
    bool may_match(std::string_view candidate) const;

    // The call operator's road for ASCII text, in steps, for a caller that
    // has the candidate lower-cased already. Only for an ASCII query
    // (`ascii()`), with `lower` the byte-wise lower-casing of an ASCII
    // `candidate` (`lower_ascii`). `find` tells whether the query is a
    // subsequence of `lower`. After a `find` that said true, `score_found` of
    // the same text gives what the call operator would, and `bound_found` a
    // score it cannot exceed, worked out from the leftmost match alone.
    bool ascii() const { return ascii_query_; }
    bool find(std::string_view lower);
    std::int64_t score_found(std::string_view candidate, std::string_view lower);
    std::int64_t bound_found() const;

private:
    std::string query_;
    std::string lower_query_;  // byte-wise lower-casing, used when the query is ASCII
    bool ascii_query_ = false;
    std::string lower_candidate_;
    std::u32string query_chars_, lower_query_chars_, candidate_chars_, lower_candidate_chars_;
    std::vector<std::size_t> positions_, word_positions_;
};

// The base score of one set of matched positions. `positions` index
// `lower_candidate`; `query` and `candidate` are the characters as typed.
std::int64_t calculate_score(std::span<const char32_t> query, std::span<const char32_t> candidate,
                             std::span<const char32_t> lower_candidate,
                             std::span<const std::size_t> positions);

// The characters of `text` (invalid UTF-8 becomes U+FFFD).
void decode(std::string_view text, std::u32string& out);
// Full lower-casing of `chars` appended to `out`, one-to-many mappings included.
void lower_into(std::u32string_view chars, std::u32string& out);
// Byte-wise lower-casing of ASCII text into `out`; false when `text` is not
// ASCII (`out` then holds nothing of use).
bool lower_ascii(std::string_view text, std::string& out);
// Full lower-casing of UTF-8 text.
std::string to_lower(std::string_view text);
// The same into `out`, whose storage is reused.
void to_lower(std::string_view text, std::string& out);
// Whether a character is upper case.
bool is_upper(char32_t c);

}  // namespace qarv::utils::fuzzy
