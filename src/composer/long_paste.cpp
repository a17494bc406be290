/*
 * Swaps long pastes for short labels in the composer and back again. The full text lives in one
 * shared string, held by the label's span, by the collapsed store and, until the next paste or a
 * dismissal, by pending_long_paste. Spans count only for the exact text they were computed for, so
 * each text change is followed by a sync before a span is added or looked up.
 */
#include "composer/long_paste.hpp"

#include <algorithm>
#include <memory>

#include "composer/chat_input.hpp"
#include "composer/collapsed_pastes.hpp"
#include "composer/image_placeholders.hpp"
#include "ui/toast/toast.hpp"

namespace qarv::long_paste {

namespace {

// Compares the text first, so a different notice that has since replaced the hint stays up.
void clear_hint(ui::notice::Notice& notice) {
    if (notice.text && *notice.text == kHint) notice = {};
}

// A final newline opens no further line: "a\nb" and "a\nb\n" both count 2, and "\n" counts 1.
std::size_t line_count(std::string_view text) {
    if (text.empty()) return 0;
    auto n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (text.back() == '\n') --n;
    return n;
}

}  // namespace

// Both limits are exclusive: 1000 characters on 10 lines is still short, an eleventh line makes it
// long.
bool is_long(std::string_view text) {
    return collapsed_pastes::char_count(text) > kMaxChars || line_count(text) > kMaxLines;
}

std::string placeholder(std::string_view text) { return collapsed_pastes::label(collapsed_pastes::char_count(text)); }

void insert_collapsed(chat_input::ChatInput& c, ui::notice::Notice& notice, std::string_view text) {
    c.normalize_positions();
    const std::string label = placeholder(text);
    const std::size_t at = c.cursor;
    c.text.insert(at, label);
    c.cursor = at + label.size();
    c.sync_mentions_at(at);
    auto shared = std::make_shared<const std::string>(text);
    if (!c.add_mention(at, at + label.size(), shared)) {
        // No room for one more span: the paste goes in as it is.
        c.text.replace(at, label.size(), text);
        c.cursor = at + text.size();
        c.sync_mentions_at(at);
        return;
    }
    c.collapsed.remember(shared);
    // Must be the same pointer the span holds, because expand finds the label by pointer.
    c.pending_long_paste = std::move(shared);
    ui::notice::show_with_severity(notice, std::string(kHint), kHintSeconds, 0);
}

bool expand(chat_input::ChatInput& c, ui::notice::Notice& notice, std::string_view text) {
    c.sync_mentions();
    // Disarms the offer whatever the outcome, so a different paste in between uses it up.
    const mentions::Payload armed = std::exchange(c.pending_long_paste, nullptr);
    bool expanded = false;
    if (armed && *armed == text) {
        const auto& spans = c.mentions.spans_for(c.text);
        // Matching the pointer and not the text picks the label just inserted, even when an older
        // label holds an equal text.
        const auto it = std::find_if(spans.begin(), spans.end(),
                                     [&](const mentions::Mention& m) { return m.payload.get() == armed.get(); });
        if (it != spans.end()) {
            const std::size_t start = it->start;
            c.text.replace(start, it->end - start, text);
            c.cursor = start + text.size();
            c.selection_anchor.reset();
            c.sync_mentions_at(start);
            const auto& left = c.mentions.spans_for(c.text);
            const bool still_held = std::any_of(left.begin(), left.end(), [&](const mentions::Mention& m) {
                return m.payload && *m.payload == text;
            });
            // forget goes by text, so it is skipped while another label still carries the same
            // one.
            if (!still_held) c.collapsed.forget(text);
            expanded = true;
        }
    }
    clear_hint(notice);
    return expanded;
}

void dismiss(chat_input::ChatInput& c, ui::notice::Notice& notice) {
    c.pending_long_paste.reset();
    clear_hint(notice);
}

void restore(chat_input::ChatInput& c, const std::optional<server::json::Json>& display) {
    const std::string full = c.full_text();
    // The marks count from the start of the full text. The difference in length is taken as the
    // prefix in front: with an offset of 1, a mark at 5 to 9 becomes 4 to 8.
    const std::size_t offset = full.size() - c.text.size();
    const auto marked = collapsed_pastes::ranges(full, display);
    // Works from the last range to the first, so that replacing one leaves the offsets of the
    // earlier ones valid.
    for (auto r = marked.rbegin(); r != marked.rend(); ++r) {
        // Skips marks that reach into the prefix, which also keeps the unsigned subtractions below
        // from wrapping.
        if (r->start < offset || r->end < offset) continue;
        const std::size_t start = r->start - offset;
        const std::size_t end = r->end - offset;
        auto segment = std::make_shared<const std::string>(c.text.substr(start, end - start));
        const std::string label = collapsed_pastes::label(r->pasted);
        c.text.replace(start, end - start, label);
        c.sync_mentions_at(start);
        if (!c.add_mention(start, start + label.size(), segment)) {
            // No room for the span: the segment stays in full.
            c.text.replace(start, label.size(), *segment);
            c.sync_mentions_at(start);
            continue;
        }
        c.collapsed.remember(std::move(segment));
    }
    c.cursor = std::min(c.cursor, c.text.size());
    c.normalize_positions();
}

void load_collapsed(chat_input::ChatInput& c, std::string_view text) {
    auto display = c.collapsed.display(text);
    c.load_full_text(text);
    restore(c, display);
    image_placeholders::mark_known(c);
}

}  // namespace qarv::long_paste
