// Long pastes shown collapsed as "[Pasted {} characters]": the composer's
// remembered pastes, the display metadata a prompt carries to the app-server
// (its "userDisplayContent"), and the reading of that metadata when a message
// is shown again.
//
//   CollapsedPastes pastes;                         // at most 64, newest last
//   pastes.remember(std::make_shared<const std::string>(text));
//   std::optional<Json> meta = pastes.display(message_text);
//   Collapsed c = collapsed_pastes::collapse_marked(message_text, meta);
//   for (auto& seg : collapsed_pastes::segments(line, line_offset, c.label_ranges)) ...
//
// The metadata: {"version":"1","host":"qarv","content":[{"type":
// "qarv.collapsed_paste","start":<byte offset>,"chars":<characters>,"hash":
// <FNV-1a 64, 16 lower-case hex digits>,"pasted":<characters of the paste>}]}.
// A reader verifies every item against the text (count and hash) and skips
// what does not verify.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "composer/mentions.hpp"
#include "server/json.hpp"

namespace qarv::collapsed_pastes {

using server::json::Json;
using Shared = mentions::Payload;

inline constexpr std::size_t kMaxRemembered = 64;
inline constexpr std::string_view kItemType = "qarv.collapsed_paste";

// FNV-1a 64 of the bytes as 16 lower-case hex digits.
std::string fingerprint(std::string_view bytes);
// "[Pasted {n} characters]".
std::string label(std::size_t count);
// Unicode scalar values of valid UTF-8 text.
std::size_t char_count(std::string_view text);

struct MarkedRange {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t pasted = 0;
    auto operator<=>(const MarkedRange&) const = default;
};

using Range = std::pair<std::size_t, std::size_t>;

struct Segment {
    std::string_view text;
    bool pasted = false;
    bool operator==(const Segment&) const = default;
};

struct Collapsed {
    std::string text;                 // the marked ranges replaced by their labels
    std::vector<Range> label_ranges;  // byte ranges of the labels in `text`, ascending

    // Each line's segments (lines split at "\n", a "\r" before it dropped, no
    // empty line after a final "\n").
    std::vector<std::vector<Segment>> lines() const;
    // `prefix` then the first `limit` characters; labels cut at the end stay
    // pasted runs.
    Collapsed truncated(std::string_view prefix, std::size_t limit) const;
};

// One "content" item read against the text, or nothing when it does not verify.
std::optional<MarkedRange> marked_range(std::string_view text, const Json& item);
// The verified ranges, sorted, without overlaps.
std::vector<MarkedRange> ranges(std::string_view text, const Json* display);
inline std::vector<MarkedRange> ranges(std::string_view text, const std::optional<Json>& display) {
    return ranges(text, display ? &*display : nullptr);
}
Collapsed collapse_marked(std::string_view text, const std::optional<Json>& display);
// The plain and pasted slices of one line of a Collapsed text starting at
// byte `offset`; at least one segment.
std::vector<Segment> segments(std::string_view line, std::size_t offset, const std::vector<Range>& label_ranges);

class CollapsedPastes {
public:
    // Newest last; an equal older entry moves to the newest place.
    void remember(Shared paste);
    void forget(std::string_view text);
    // The metadata for a message text, or nothing when no remembered paste
    // occurs in it.
    std::optional<Json> display(std::string_view text) const;

    const std::deque<Shared>& entries() const { return entries_; }

private:
    std::deque<Shared> entries_;
};

}  // namespace qarv::collapsed_pastes
