// Atomic spans of the composer text: accepted completions, "@" path mentions,
// image labels and the placeholders of collapsed pastes (whose full text rides
// along as the span's payload). The spans are kept valid while the text
// changes: a change that touches a span drops it, spans after the change
// shift, and an "@" or "/" span must stay delimited by white space.
//
//   Mentions m;
//   m.add(text, 4, 9, nullptr);           // false when refused (not delimited, full)
//   m.sync_at(new_text, edit_position);   // one comparison when the text is unchanged
//   for (auto& s : m.spans_for(text)) ... // empty unless computed for `text`
//   mentions::expand_range(text, m.spans(), 0, text.size());  // placeholders expanded
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qarv::mentions {

// A span's payload is shared between the composer, its undo snapshots and the
// collapsed-paste store; two payloads are the same text when their pointers
// are equal, and equal mentions compare their texts.
using Payload = std::shared_ptr<const std::string>;

struct Mention {
    Payload payload;
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const Mention& o) const;
};

inline constexpr std::size_t kMaxSpans = 256;

// True when [start, end) may stand as a span of `text`: a non-empty range of
// character boundaries inside the text; a span starting with "@" or "/" must
// have white space (or the text's edge) on both sides.
bool delimited(std::string_view text, std::size_t start, std::size_t end);

// text[from, to) with every payload span lying wholly inside replaced by its
// payload.
std::string expand_range(std::string_view text, std::span<const Mention> spans, std::size_t from, std::size_t to);

class Mentions {
public:
    // Synchronises with `text`, then registers the span when it is delimited,
    // replacing the spans it overlaps. Refused (false) when not delimited or
    // when 256 spans are held already.
    bool add(std::string_view text, std::size_t start, std::size_t end, Payload payload);
    // Brings the spans up to date with `text`; `position` bounds the common
    // prefix of the change (the edit position).
    void sync_at(std::string_view text, std::optional<std::size_t> position = std::nullopt);
    // Replaces the list and its text; spans not delimited in `text` are dropped.
    void restore(std::string text, std::vector<Mention> spans);
    void clear();

    // Every span, valid for text() only.
    const std::vector<Mention>& spans() const { return spans_; }
    const std::string& text() const { return text_; }
    // The spans when they were computed for `text`, else none.
    std::span<const Mention> spans_for(std::string_view text) const;

    // [start, end) widened over every span that overlaps it.
    static std::pair<std::size_t, std::size_t> widen(std::span<const Mention> spans, std::size_t start,
                                                     std::size_t end);
    // The span holding `offset` strictly inside.
    std::optional<Mention> around(std::size_t offset) const;

private:
    std::vector<Mention> spans_;
    std::string text_;
};

}  // namespace qarv::mentions
