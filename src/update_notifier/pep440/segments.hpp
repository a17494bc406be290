// The segment readers of the version parser. Each works on `rest`, the text
// not yet read, and moves it past what it takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "update_notifier/pep440.hpp"

namespace qarv::update_notifier::pep440::segments {

// A run of ASCII digits: `len` 0 when there is none, `value` empty when the
// run does not fit in 64 bits.
struct DigitRun {
    std::size_t len = 0;
    std::optional<std::uint64_t> value;
};

// Drops one ".", "-" or "_" at the front, never a run.
void skip_separator(std::string_view& rest);
DigitRun take_digit_run(std::string_view& rest);
// A digit run, or 0 when there are no digits; nullopt when it overflows.
std::optional<std::uint64_t> take_optional_number(std::string_view& rest);

// Each returns false when the text is invalid; an absent part is not invalid.
bool parse_epoch(std::string_view& rest, std::uint64_t& epoch);
bool parse_release(std::string_view& rest, std::vector<std::uint64_t>& release);
bool parse_pre(std::string_view& rest, std::optional<std::pair<PreLabel, std::uint64_t>>& pre);
bool parse_post(std::string_view& rest, std::optional<std::uint64_t>& post);
bool parse_dev(std::string_view& rest, std::optional<std::uint64_t>& dev);
bool parse_local(std::string_view& rest, std::vector<LocalSegment>& local);

// The written pre-release forms in the order they are tried; the form must not
// be followed by an ASCII letter.
std::optional<std::pair<PreLabel, std::size_t>> match_pre_label(std::string_view rest);
// "post", "rev" or "r" under the same rule: the length matched, or 0.
std::size_t match_post_label(std::string_view rest);

}  // namespace qarv::update_notifier::pep440::segments
