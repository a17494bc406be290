/*
 * Keeps one text buffer and its mention spans in step through loading, cursor moves and edits.
 * Loading splits a leading mode character off the text, and the getters put it back. Cursor moves
 * snap to span edges. Edits run between `begin_atomic`, which copies the old state, and
 * `finish_atomic`, which diffs against that copy and widens a partial removal to whole spans. For
 * undo, a snapshot taken before the edit has to be handed to `record_edit` after it.
 */
#include "composer/chat_input.hpp"

#include <algorithm>
#include <tuple>

#include "utils/input_edit.hpp"
#include "utils/text_diff.hpp"

namespace qarv::chat_input {
namespace {

namespace ie = utils::input_edit;

}  // namespace

std::string ChatInput::full_text() const {
    std::string out;
    if (auto p = input_modes::prefix(mode)) out += *p;
    out += text;
    return out;
}

std::string ChatInput::submitted_text() {
    sync_mentions();
    std::string expanded = mentions::expand_range(text, mentions.spans_for(text), 0, text.size());
    // A prompt has no prefix: the expansion is the whole text, not copied again.
    const auto p = input_modes::prefix(mode);
    if (!p) return expanded;
    std::string out;
    out.reserve(1 + expanded.size());
    out += *p;
    out += expanded;
    return out;
}

void ChatInput::load_full_text(std::string_view full) {
    history.clear();
    mode = InputMode::Prompt;
    if (!full.empty()) {
        switch (full.front()) {
            case '/':
                mode = InputMode::Command;
                break;
            case '&':
                mode = InputMode::Teleport;
                break;
            case '!':
                mode = InputMode::Shell;
                break;
            default:
                break;
        }
    }
    // The mode now stands for the prefix, so the character leaves the text: "/help" loads as
    // Command with "help".
    if (mode != InputMode::Prompt) full.remove_prefix(1);
    text.assign(full);
    mentions.clear();
    pending_long_paste.reset();
    cursor = text.size();
    selection_anchor.reset();
    scroll.reset();
}

void ChatInput::clear() {
    history.clear();
    text.clear();
    mentions.clear();
    pending_long_paste.reset();
    mode = InputMode::Prompt;
    cursor = 0;
    selection_anchor.reset();
    scroll.reset();
}

std::optional<std::size_t> ChatInput::line_cut_start() const {
    if (utils::text_edit::selection_range(selection_anchor, cursor, text)) return std::nullopt;
    return ie::line_bounds(text, utils::text_edit::clamp_offset(text, cursor)).start;
}

bool ChatInput::add_mention(std::size_t start, std::size_t end, mentions::Payload payload) {
    return mentions.add(text, start, end, std::move(payload));
}

void ChatInput::snap_cursor(std::size_t previous_cursor) {
    sync_mentions();
    if (selection_anchor) {
        widen_selection();
        return;
    }
    // A move to the left leaves the span at its start, any other at its end: with a span from 4 to
    // 10, going from 10 to 9 lands on 4, and from 4 to 5 on 10.
    if (auto span = mentions.around(cursor)) cursor = cursor < previous_cursor ? span->start : span->end;
}

void ChatInput::widen_selection() {
    sync_mentions();
    auto range = utils::text_edit::selection_range(selection_anchor, cursor, text);
    if (!range) return;
    auto [lo, hi] = mentions::Mentions::widen(mentions.spans_for(text), range->first, range->second);
    // Keeps the direction of the selection: the cursor stays on the side it was on.
    if (cursor < *selection_anchor) {
        selection_anchor = hi;
        cursor = lo;
    } else {
        selection_anchor = lo;
        cursor = hi;
    }
}

void ChatInput::record_edit(const edit_history::Snapshot& before, bool structural, Instant now) {
    history.record(before, edit_history::Snapshot::capture(*this), structural, now);
}

bool ChatInput::restore_edit(bool redo) {
    auto snapshot = history.restore(edit_history::Snapshot::capture(*this), redo);
    if (!snapshot) return false;
    snapshot->restore(*this);
    return true;
}

ChatInput::AtomicState ChatInput::begin_atomic() {
    normalize_positions();
    sync_mentions();
    return {text, mentions.spans(), cursor, selection_anchor};
}

std::string ChatInput::finish_atomic(AtomicState old, std::optional<std::size_t> hint) {
    normalize_positions();
    // Deleting one "a" from "aaa" does not show which one went, so the diff is also given a
    // position: the lowest of the new cursor, the old cursor, the old anchor and the hint.
    std::size_t position = std::min(cursor, old.anchor ? std::min(old.cursor, *old.anchor) : old.cursor);
    if (hint) position = std::min(position, *hint);
    const auto r = utils::text_diff::changed_range_from(old.text, text, position);
    std::size_t start = r.start;
    std::size_t end = r.old_end;
    if (r.old_end > r.start) std::tie(start, end) = mentions::Mentions::widen(old.spans, r.start, r.old_end);
    // The removal cut into a span, so the old text is rebuilt without the widened range but with
    // what the edit inserted. In "a [X] b" with a span from 2 to 5, deleting "]" changes 4 to 5,
    // which widens to 2 to 5 and puts the cursor at 2.
    if (start != r.start || end != r.old_end) {
        std::string rebuilt = old.text.substr(0, start);
        rebuilt.append(text, r.start, r.new_end - r.start);
        rebuilt.append(old.text, end);
        cursor = start + (r.new_end - r.start);
        selection_anchor.reset();
        text = std::move(rebuilt);
    }
    sync_mentions_at(std::min(position, start));
    return mentions::expand_range(old.text, old.spans, start, end);
}

}  // namespace qarv::chat_input
