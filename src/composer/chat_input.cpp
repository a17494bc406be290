#include "composer/chat_input.hpp"

#include <algorithm>
#include <tuple>

#include "common/utf8.hpp"
#include "composer/keymap.hpp"
#include "tui/unicode.hpp"
#include "utils/input_edit.hpp"
#include "utils/text_diff.hpp"

namespace qarv::chat_input {
namespace {

namespace ie = utils::input_edit;

void remove(std::string& text, std::size_t from, std::size_t to) { text.erase(from, to - from); }

// Removes a non-empty selection; true when there was one.
bool remove_selection(std::string& text, std::size_t& cursor, std::optional<std::size_t>& anchor) {
    auto range = selection_range(anchor, cursor, text);
    if (!range) return false;
    remove(text, range->first, range->second);
    cursor = range->first;
    anchor.reset();
    return true;
}

void move(std::uint32_t n, std::string_view text, std::size_t& cursor) {
    switch (n) {
        case 0:
            cursor -= ie::grapheme_len_before(text, cursor);
            break;
        case 1:
            cursor += ie::grapheme_len_at(text, cursor);
            break;
        case 2:
            cursor = ie::word_left_target(text, cursor);
            break;
        case 3:
            ie::cursor_word_right(text, cursor);
            break;
        case 4:
            ie::cursor_line_start(text, cursor);
            break;
        case 5:
            cursor = ie::line_bounds(text, cursor).end;
            break;
        default:
            break;
    }
}

void delete_at_cursor(std::uint32_t n, std::string& text, std::size_t& cursor) {
    switch (n) {
        case 14: {
            const std::size_t len = ie::grapheme_len_before(text, cursor);
            remove(text, cursor - len, cursor);
            cursor -= len;
            break;
        }
        case 15:
            remove(text, cursor, cursor + ie::grapheme_len_at(text, cursor));
            break;
        case 17: {
            const std::size_t to = ie::word_left_target(text, cursor);
            remove(text, to, cursor);
            cursor = to;
            break;
        }
        case 18:
            ie::delete_word_right(text, cursor);
            break;
        case 19: {
            const std::size_t start = ie::line_bounds(text, cursor).start;
            const std::size_t from = start < cursor ? start : cursor - ie::grapheme_len_before(text, cursor);
            remove(text, from, cursor);
            cursor = from;
            break;
        }
        case 20:
            ie::delete_to_end_of_line_or_delete_line(text, cursor);
            break;
        default:
            break;
    }
}

bool is_scalar(std::uint32_t c) { return c < 0x110000 && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

std::size_t clamp_offset(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    while (offset > 0 && offset < text.size() && utf8::is_continuation(static_cast<unsigned char>(text[offset])))
        --offset;
    return offset;
}

void normalize_positions(std::string_view text, std::size_t& cursor, std::optional<std::size_t>& anchor) {
    cursor = clamp_offset(text, cursor);
    if (anchor) anchor = clamp_offset(text, *anchor);
}

bool is_edit(std::uint32_t code) {
    return keymap::is_char(code) || (code >= keymap::edit(14) && code <= keymap::edit(21));
}

std::optional<std::pair<std::size_t, std::size_t>> selection_range(std::optional<std::size_t> anchor,
                                                                   std::size_t cursor, std::string_view text) {
    if (!anchor) return std::nullopt;
    const std::size_t a = clamp_offset(text, *anchor);
    const std::size_t c = clamp_offset(text, cursor);
    if (a == c) return std::nullopt;
    return std::pair{std::min(a, c), std::max(a, c)};
}

std::optional<std::string> selected_text(std::string_view text, std::optional<std::size_t> anchor,
                                         std::size_t cursor) {
    auto range = selection_range(anchor, cursor, text);
    if (!range) return std::nullopt;
    return std::string(text.substr(range->first, range->second - range->first));
}

void apply(std::uint32_t code, std::string& text, std::size_t& cursor, std::optional<std::size_t>& anchor) {
    normalize_positions(text, cursor, anchor);
    if (keymap::is_char(code)) {
        if (!is_scalar(code)) return;
        remove_selection(text, cursor, anchor);
        anchor.reset();
        std::string encoded;
        tui::append_utf8(encoded, static_cast<char32_t>(code));
        text.insert(cursor, encoded);
        cursor += encoded.size();
        return;
    }
    const std::uint32_t n = code - keymap::kEdit;
    if (n <= 5) {
        anchor.reset();
        move(n, text, cursor);
    } else if (n <= 11) {
        if (!anchor) anchor = cursor;
        move(n - 6, text, cursor);
    } else if (n == 12) {
        anchor = 0;
        cursor = text.size();
    } else if (n == 13) {
        const auto line = ie::line_bounds(text, cursor);
        anchor = line.start;
        cursor = line.end;
    } else if (n == 16) {
        delete_lines(text, cursor, anchor);
    } else if (n == 14 || n == 15 || (n >= 17 && n <= 20)) {
        if (remove_selection(text, cursor, anchor)) return;
        anchor.reset();
        delete_at_cursor(n, text, cursor);
    }
}

std::optional<std::string> delete_lines(std::string& text, std::size_t& cursor, std::optional<std::size_t>& anchor) {
    normalize_positions(text, cursor, anchor);
    if (text.empty()) {
        anchor.reset();
        return std::nullopt;
    }
    const std::size_t lo = std::min(cursor, anchor.value_or(cursor));
    const std::size_t hi = std::max(cursor, anchor.value_or(cursor));
    anchor.reset();
    const std::size_t start = ie::line_bounds(text, lo).start;
    const auto hi_line = ie::line_bounds(text, hi);
    std::size_t end = hi_line.end;
    if (hi == hi_line.start && lo < hi) {
        end = hi;
    } else if (end < text.size()) {
        ++end;  // the line break
    }
    if (end <= start) return std::nullopt;
    std::string removed = text.substr(start, end - start);
    const std::size_t column_chars =
        static_cast<std::size_t>(std::count_if(text.begin() + static_cast<std::ptrdiff_t>(hi_line.start),
                                               text.begin() + static_cast<std::ptrdiff_t>(hi), [](char c) {
                                                   return !utf8::is_continuation(static_cast<unsigned char>(c));
                                               }));
    remove(text, start, end);
    cursor = std::min(start, text.size());
    // Keep the column on the line that moved up, never past its end.
    const std::size_t line_end = ie::line_bounds(text, cursor).end;
    for (std::size_t i = 0; i < column_chars && cursor < line_end; ++i) cursor += ie::grapheme_len_at(text, cursor);
    return removed;
}

std::optional<std::string> cut(std::string& text, std::size_t& cursor, std::optional<std::size_t>& anchor) {
    normalize_positions(text, cursor, anchor);
    if (auto range = selection_range(anchor, cursor, text)) {
        std::string removed = text.substr(range->first, range->second - range->first);
        remove(text, range->first, range->second);
        cursor = range->first;
        anchor.reset();
        return removed;
    }
    return delete_lines(text, cursor, anchor);
}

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
    if (selection_range(selection_anchor, cursor, text)) return std::nullopt;
    return ie::line_bounds(text, clamp_offset(text, cursor)).start;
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
    if (auto span = mentions.around(cursor)) cursor = cursor < previous_cursor ? span->start : span->end;
}

void ChatInput::widen_selection() {
    sync_mentions();
    auto range = selection_range(selection_anchor, cursor, text);
    if (!range) return;
    auto [lo, hi] = mentions::Mentions::widen(mentions.spans_for(text), range->first, range->second);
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
    std::size_t position = std::min(cursor, old.anchor ? std::min(old.cursor, *old.anchor) : old.cursor);
    if (hint) position = std::min(position, *hint);
    const auto r = utils::text_diff::changed_range_from(old.text, text, position);
    std::size_t start = r.start;
    std::size_t end = r.old_end;
    if (r.old_end > r.start) std::tie(start, end) = mentions::Mentions::widen(old.spans, r.start, r.old_end);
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
