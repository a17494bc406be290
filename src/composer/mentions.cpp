/*
 * Keeps a list of spans in step with a changing text. spans_ is valid only for the copy in text_:
 * sync_at compares a new text with that copy, then moves or drops spans, and spans_for returns
 * nothing for any other text. add, sync_at and restore all pass their spans through delimited, so
 * a span that breaks its rules is not kept.
 */
#include "composer/mentions.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "utils/text_diff.hpp"

namespace qarv::mentions {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so an offset pointing at one lies inside a
// character.
bool is_boundary(std::string_view text, std::size_t at) {
    return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

bool Mention::operator==(const Mention& o) const {
    if (start != o.start || end != o.end) return false;
    if (!payload || !o.payload) return !payload && !o.payload;
    return payload == o.payload || *payload == *o.payload;
}

bool delimited(std::string_view text, std::size_t start, std::size_t end) {
    if (start >= end || end > text.size() || !is_boundary(text, start) || !is_boundary(text, end)) return false;
    const char first = text[start];
    if (first != '@' && first != '/') return true;
    if (start > 0 && qarv::text::trailing_space_len(text.substr(0, start)) == 0) return false;
    return end == text.size() || qarv::text::leading_space_len(text.substr(end)) > 0;
}

std::string expand_range(std::string_view text, std::span<const Mention> spans, std::size_t from, std::size_t to) {
    to = std::min(to, text.size());
    from = std::min(from, to);
    std::string out;
    std::size_t at = from;
    for (const auto& s : spans) {
        // Relies on spans in ascending order. Spans without a payload or cut by the range are
        // copied as they stand: in "a [P] b" with a payload on 2 to 5, expanding from 3 yields "P]
        // b".
        if (!s.payload || s.start < at || s.end > to || s.start >= s.end) continue;
        out.append(text.substr(at, s.start - at));
        out.append(*s.payload);
        at = s.end;
    }
    out.append(text.substr(at, to - at));
    return out;
}

bool Mentions::add(std::string_view text, std::size_t start, std::size_t end, Payload payload) {
    sync_at(text);
    if (!delimited(text, start, end)) return false;
    auto overlaps = [&](const Mention& s) { return s.start < end && s.end > start; };
    const auto replaced = static_cast<std::size_t>(std::count_if(spans_.begin(), spans_.end(), overlaps));
    // Spans about to be replaced don't count, so a full list still accepts one that overlaps an
    // existing span.
    if (spans_.size() - replaced >= kMaxSpans) return false;
    std::erase_if(spans_, overlaps);
    auto at = std::find_if(spans_.begin(), spans_.end(), [&](const Mention& s) { return s.start >= start; });
    spans_.insert(at, Mention{std::move(payload), start, end});
    return true;
}

void Mentions::sync_at(std::string_view text, std::optional<std::size_t> position) {
    if (text == text_) return;
    // The position settles ambiguous edits: from "aa" to "aaa" the texts alone don't show where
    // the letter went in.
    const auto r = utils::text_diff::changed_range_from(text_, text, position.value_or(text_.size()));
    std::vector<Mention> kept;
    kept.reserve(spans_.size());
    for (auto& s : spans_) {
        if (s.end <= r.start) {
            kept.push_back(std::move(s));
        } else if (s.start >= r.old_end) {
            // Subtracting first keeps the unsigned value from wrapping. If 2 to 3 became 2 to 6, a
            // span at 5 to 9 moves to 8 to 12.
            s.start = s.start - r.old_end + r.new_end;
            s.end = s.end - r.old_end + r.new_end;
            kept.push_back(std::move(s));
        }
    }
    // Checked against the new text, since a letter typed right up against "@a.txt" invalidates the
    // span without touching it.
    std::erase_if(kept, [&](const Mention& s) { return !delimited(text, s.start, s.end); });
    spans_ = std::move(kept);
    text_.assign(text);
}

void Mentions::restore(std::string text, std::vector<Mention> spans) {
    std::erase_if(spans, [&](const Mention& s) { return !delimited(text, s.start, s.end); });
    spans_ = std::move(spans);
    text_ = std::move(text);
}

void Mentions::clear() {
    spans_.clear();
    text_.clear();
}

std::span<const Mention> Mentions::spans_for(std::string_view text) const {
    if (text != text_) return {};
    return spans_;
}

// Overlap is tested against the original range: 4 to 9 over spans 2 to 5 and 8 to 12 gives 2 to
// 12. An empty range strictly inside a span widens to the whole span; at its edge it stays empty.
std::pair<std::size_t, std::size_t> Mentions::widen(std::span<const Mention> spans, std::size_t start,
                                                    std::size_t end) {
    std::size_t lo = start;
    std::size_t hi = end;
    for (const auto& s : spans) {
        if (s.start < end && s.end > start) {
            lo = std::min(lo, s.start);
            hi = std::max(hi, s.end);
        }
    }
    return {lo, hi};
}

std::optional<Mention> Mentions::around(std::size_t offset) const {
    for (const auto& s : spans_)
        if (s.start < offset && offset < s.end) return s;
    return std::nullopt;
}

}  // namespace qarv::mentions
