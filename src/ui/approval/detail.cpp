/*
 * Turns a pending tool call into the rows of a scrollable window. `window` picks a producer by the
 * effect's kind, the producers cut fields, code or diffs into rows, and one Builder receives them
 * in order, storing those inside the window and counting the others. With a known total the
 * producers stop once the window is behind them; without one they run to the end, because the
 * count then becomes the total. Input text passes through `visible_controls` on its way to a row.
 * Large code and large edits take separate paths that avoid highlighting or diffing the whole
 * text.
 */
#include "ui/approval/detail.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "tui/unicode.hpp"
#include "ui/highlight.hpp"
#include "ui/markdown/fence.hpp"
#include "ui/theme/theme.hpp"
#include "ui/transcript/diff.hpp"
#include "utils/text.hpp"

namespace qarv::ui::approval::detail {

namespace {

constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

// Compares against `kMax - b` so that the check itself can't overflow. A sum that would wrap stays
// at the maximum, which keeps an oversized window end or byte total large instead of small.
std::size_t saturating_add(std::size_t a, std::size_t b) { return a > kMax - b ? kMax : a + b; }

// Width 0 is treated as one column, so the wrap limits computed from it are positive.
std::uint16_t at_least_one(std::uint16_t width) { return width == 0 ? 1 : width; }

// Colours for rows that bypass `push_diff`: the "- " and "+ " rows of large edits use the first
// two. `plain_code_style` serves large code, for lines too wide for one row and for lines the
// highlighter returns nothing for.
tui::Style removed_style() { return tui::Style{}.with_fg(theme::error()).remove(tui::Modifier::DIM); }
tui::Style added_style() { return tui::Style{}.with_fg(theme::status_ready()).remove(tui::Modifier::DIM); }
tui::Style plain_code_style() { return tui::Style{}.with_fg(theme::code_plain()).remove(tui::Modifier::DIM); }

// Returns null both for a missing member and for one of another type, so callers need a single
// test. The pointer refers to the string held by the JSON value, which must outlive its use.
const std::string* string_member(const Json& object, std::string_view key) {
    const Json* value = server::json::member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Only a JSON boolean counts: a missing member, null, 1 or the string "true" all give false.
bool true_member(const Json& object, std::string_view key) {
    const Json* value = server::json::member(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

const Json* array_member(const Json& object, std::string_view key) {
    const Json* value = server::json::member(object, key);
    return value && value->is_array() ? value : nullptr;
}

// `lf_follows` matters for a carriage return alone, so that CRLF line ends stay as they are while
// a lone CR becomes visible.
bool needs_escape(char32_t c, bool lf_follows) {
    if (c == U'\n' || c == U'\t') return false;
    if (c == U'\r') return !lf_follows;
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Lines as a text is read: a final line break starts no further line.
std::size_t line_count(std::string_view text) {
    if (text.empty()) return 0;
    const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    // "a\nb" has one feed and two lines; "a\nb\n" has two feeds and still two lines.
    return text.back() == '\n' ? feeds : feeds + 1;
}

// Appends `g` to the row, merging it into the last span when the style matches.
void append_piece(std::vector<tui::Span>& row, std::string_view g, const tui::Style& style) {
    // Wrapped rows arrive one grapheme at a time; merging leaves one span per run of equal style
    // instead of one per character.
    if (!row.empty() && row.back().style == style) {
        row.back().content.append(g);
    } else {
        row.emplace_back(std::string(g), style);
    }
}

// The occurrences with their texts made visible.
std::vector<ui::transcript::diff::DiffOccurrence> visible_occurrences(const FileEditEffectOutput& output) {
    // Escaping happens before the diff is computed, so the diff and its highlighting work on the
    // same text that is shown. `list` is a separate copy, and the preview itself stays unchanged.
    auto list = ui::transcript::diff::occurrences(output);
    for (auto& o : list) {
        o.old_text = visible_controls(o.old_text);
        o.new_text = visible_controls(o.new_text);
    }
    return list;
}

}  // namespace

// --- Builder ---------------------------------------------------------------------

Builder::Builder(std::size_t offset, std::size_t height, std::optional<std::size_t> known_total)
    : know_total_(known_total.has_value()),
      total_(known_total.value_or(0)),
      offset_(offset),
      end_(saturating_add(offset, height)),
      count_(0) {
    // The cap keeps a very large `height` from reserving memory for rows that may never come;
    // beyond 4,096 rows the vector grows as needed.
    lines_.reserve(std::min<std::size_t>(height, 4096));
}

void Builder::advance() {
    // Stops at the maximum instead of wrapping to 0, which would put later rows back inside the
    // window.
    if (count_ != kMax) ++count_;
}

void Builder::push(tui::Line row) {
    // `count_` is the index of the row being offered, so the test must come before `advance`. With
    // offset 10 and height 3, `end_` is 13 and the rows 10, 11 and 12 are stored; when `count_`
    // reaches 13, a builder with a known total is complete.
    if (keeps()) lines_.push_back(std::move(row));
    advance();
}

void Builder::push_text(std::string text, tui::Style style) {
    if (keeps()) lines_.emplace_back(tui::Span(std::move(text), style));
    advance();
}

void Builder::push_with(const std::function<tui::Line()>& make) {
    // Skipping `make` is what saves work for rows outside the window; the row still has to be
    // counted, or later rows would shift.
    if (keeps()) lines_.push_back(make());
    advance();
}

// --- Text ------------------------------------------------------------------------

std::string visible_controls(std::string_view text) {
    // A first pass over the bytes returns ordinary text unchanged without decoding it.
    bool clean = true;
    for (std::size_t i = 0; i < text.size() && clean; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // 0xC2 and 0xE2 are the UTF-8 lead bytes of U+0080 to U+00BF and of U+2000 to U+2FFF,
        // which contain the other code points to escape. They only trigger the slower pass: "£"
        // (C2 A3) is decoded there and copied as it was. Any range added to `needs_escape` needs
        // its lead byte here too.
        if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7F || c == 0xC2 || c == 0xE2) clean = false;
        if (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) clean = false;
    }
    if (clean) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t i = 0;
    while (i < text.size()) {
        const utf8::Decoded d = utf8::decode(text, i);
        if (!d.valid) {
            // Bytes that don't decode are copied through as they are.
            out.append(text.substr(i, d.len));
        } else if (needs_escape(d.cp, i + 1 < text.size() && text[i + 1] == '\n')) {
            out += utils::text::code_point_escape(d.cp);
        } else {
            out.append(text.substr(i, d.len));
        }
        i += d.len;
    }
    return out;
}

std::string display_value(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return server::json::to_compact(value);
}

// "maxMatches" gives "max_matches". Each capital is handled alone, so "fileURL" gives "file_u_r_l"
// and a leading capital yields a leading underscore. Bytes outside A to Z are copied.
std::string snake_case(std::string_view key) {
    std::string out;
    out.reserve(key.size() + 4);
    for (char c : key) {
        if (c >= 'A' && c <= 'Z') {
            out += '_';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

std::size_t split_at_width(std::string_view word, std::size_t width) {
    std::size_t taken = 0;
    std::size_t used = 0;
    while (taken < word.size()) {
        const std::size_t n = tui::next_grapheme_length(word.substr(taken));
        const auto w = static_cast<std::size_t>(std::max(tui::grapheme_width(word.substr(taken, n)), 0));
        // The `taken > 0` test lets the first grapheme through even when it is too wide, so a
        // non-empty word makes progress. With two-column characters and width 3, the second would
        // need 4 columns, and one is taken.
        if (taken > 0 && used + w > width) break;
        used += w;
        taken += n;
    }
    return taken;
}

std::vector<std::string> wrap_line(std::string_view line, std::size_t width) {
    // Width 0 would leave no room for any word.
    width = std::max<std::size_t>(width, 1);
    std::vector<std::string> rows;
    std::string current;
    std::size_t current_width = 0;
    // Separates "no word yet" from "an empty word so far". A leading space yields an empty first
    // word, and the next word must then be joined with a space, which keeps the indentation;
    // testing `current.empty()` instead would lose it.
    bool started = false;
    std::size_t from = 0;
    while (true) {
        const std::size_t space = line.find(' ', from);
        std::string_view word = line.substr(from, space == std::string_view::npos ? std::string_view::npos : space - from);
        const auto w = static_cast<std::size_t>(tui::display_width(word));
        if (w > width) {
            // A word wider than the row starts on a row of its own, so the unfinished row goes out
            // first. The word's last piece becomes the current row and later words may join it:
            // "abcdefghij k" at width 4 gives "abcd", "efgh" and "ij k".
            if (!current.empty()) rows.push_back(std::move(current));
            current.clear();
            while (static_cast<std::size_t>(tui::display_width(word)) > width) {
                const std::size_t n = split_at_width(word, width);
                if (n >= word.size()) break;  // one character wider than the row: it stays whole
                rows.emplace_back(word.substr(0, n));
                word.remove_prefix(n);
            }
            current = std::string(word);
            current_width = static_cast<std::size_t>(tui::display_width(word));
            started = true;
        } else if (!started) {
            current = std::string(word);
            current_width = w;
            started = true;
        } else if (current_width + 1 + w <= width) {
            // At width 5, "ab cd efg" first joins "ab" and "cd" (2 + 1 + 2 = 5), then finds 5 + 1
            // + 3 = 9 too wide and starts a new row with "efg". Double spaces survive because the
            // empty word between them is joined like any other.
            current += ' ';
            current.append(word);
            current_width += 1 + w;
        } else {
            rows.push_back(std::move(current));
            current = std::string(word);
            current_width = w;
        }
        if (space == std::string_view::npos) break;
        from = space + 1;
    }
    // Pushed even when empty, so an empty line still takes up one row.
    rows.push_back(std::move(current));
    return rows;
}

// Wraps each line of `text` separately and hands over the rows until `row` returns false. Empty
// text gives one empty row, and a final line feed gives an empty last row: "a\n" yields "a" and
// "". Each line is wrapped in full before its first row is handed over.
void for_each_wrapped(std::string_view text, std::size_t width, const std::function<bool(std::string)>& row) {
    std::size_t from = 0;
    while (true) {
        const std::size_t nl = text.find('\n', from);
        const std::string_view piece =
            text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
        for (auto& r : wrap_line(piece, width))
            if (!row(std::move(r))) return;
        if (nl == std::string_view::npos) return;
        from = nl + 1;
    }
}

void push_wrapped(Builder& b, std::string_view text, std::uint16_t width, tui::Style style) {
    if (b.complete()) return;
    const std::string shown = visible_controls(text);
    for_each_wrapped(shown, at_least_one(width), [&](std::string r) {
        b.push_text(std::move(r), style);
        // Returning false ends the wrapping as soon as the window is filled and the total is
        // known; otherwise each row must still be counted.
        return !b.complete();
    });
}

void push_prefixed_wrapped(Builder& b, std::string_view text, std::string_view prefix, std::uint16_t width,
                           tui::Style style) {
    if (b.complete()) return;
    const auto pw = static_cast<std::size_t>(tui::display_width(prefix));
    // The prefix is repeated on every row, continuation rows included, so its columns come off the
    // wrap width: 20 columns with "- " leave 18 for text. When the prefix takes up the whole
    // width, one column of text remains and the rows are wider than `width`.
    const std::size_t room = at_least_one(width) > pw ? at_least_one(width) - pw : 1;
    const std::string shown = visible_controls(text);
    for_each_wrapped(shown, room, [&](std::string r) {
        b.push_text(std::string(prefix) + r, style);
        return !b.complete();
    });
}

void push_styled_row(Builder& b, std::vector<tui::Span> spans, std::size_t used, std::uint16_t width,
                     std::optional<tui::Color> background) {
    // Spaces carry the background on to the right edge: 12 columns used of 80 add 68 spaces.
    // Without a background the row ends with its text.
    if (background && used < width)
        spans.emplace_back(std::string(width - used, ' '), tui::Style{}.with_bg(*background));
    b.push(tui::Line(std::move(spans)));
}

// Cuts between graphemes instead of at spaces, so the spacing of code is kept exactly. A row may
// span several input spans, and one input span may cover several rows.
void push_styled_wrapped(Builder& b, const std::vector<tui::Span>& line, std::uint16_t width,
                         std::optional<tui::Color> background) {
    if (b.complete()) return;
    const std::size_t limit = at_least_one(width);
    std::vector<tui::Span> row;
    std::size_t used = 0;
    bool has = false;
    for (const auto& span : line) {
        tui::Style style = span.style;
        if (background) style.bg = *background;
        bool stop = false;
        tui::for_each_grapheme(span.content, [&](std::string_view g) {
            // The callback can't end the grapheme walk itself, so after `stop` the remaining calls
            // do nothing and the check behind the walk leaves the method.
            if (stop) return;
            const auto w = static_cast<std::size_t>(std::max(tui::grapheme_width(g), 0));
            // `has` keeps a grapheme wider than the limit from pushing an empty row ahead of
            // itself.
            if (has && used + w > limit) {
                push_styled_row(b, std::move(row), used, width, background);
                row.clear();
                used = 0;
                has = false;
                if (b.complete()) {
                    stop = true;
                    return;
                }
            }
            append_piece(row, g, style);
            used += w;
            has = true;
        });
        if (stop) return;
    }
    // The last row is pushed even without content, so a blank code line keeps its row.
    push_styled_row(b, std::move(row), used, width, background);
}

// --- Producers -------------------------------------------------------------------

void push_description(Builder& b, std::string_view text, std::uint16_t width) {
    push_wrapped(b, text, width, theme::muted_style());
}

void push_value(Builder& b, std::string_view label, const Json& value, std::uint16_t width) {
    // Label and value are wrapped as one text, so the label appears only at the start; the further
    // lines of a multi-line value follow without it.
    push_description(b, fmt::format("{}: {}", label, display_value(value)), width);
}

void push_fields(Builder& b, const Json& input, std::initializer_list<std::string_view> keys, bool file_label,
                 std::uint16_t width) {
    if (!input.is_object()) return;
    for (std::string_view key : keys) {
        const Json* value = server::json::member(input, key);
        // Missing, null, empty string and empty array values take no row, while 0 and false are
        // shown. The rows follow the order of `keys`, not that of the input.
        if (!value || value->is_null()) continue;
        if (value->is_string() && value->get_ref<const std::string&>().empty()) continue;
        if (value->is_array() && value->empty()) continue;
        const std::string label = file_label && key == "filePath" ? std::string("File") : snake_case(key);
        push_value(b, label, *value, width);
        if (b.complete()) return;
    }
}

void push_generic_fields(Builder& b, const Json& input, std::uint16_t width) {
    if (!input.is_object()) {
        // Input that isn't an object has no members to label and is shown as one value.
        push_description(b, display_value(input), width);
        return;
    }
    for (auto it = input.begin(); it != input.end() && !b.complete(); ++it) {
        const Json& value = it.value();
        // Unlike `push_fields`, this keeps empty arrays.
        if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) continue;
        push_value(b, snake_case(it.key()), value, width);
    }
}

void push_todo(Builder& b, const Json& input, std::uint16_t width) {
    push_fields(b, input, {"action"}, false, width);
    if (const Json* todos = input.is_object() ? array_member(input, "todos") : nullptr)
        push_description(b, fmt::format("Todos: {} items", todos->size()), width);
}

void push_file_write(Builder& b, const Json& input, std::uint16_t width) {
    push_fields(b, input, {"filePath"}, true, width);
    // The separator row is pushed and counted even when the path or the content is missing.
    b.push(tui::Line());
    if (const std::string* content = input.is_object() ? string_member(input, "content") : nullptr)
        push_code(b, *content, "text", width);
}

void push_code(Builder& b, std::string_view code, std::string_view language, std::uint16_t width) {
    if (b.complete()) return;
    // The size test uses the raw text, before `visible_controls` copies it and the renderer takes
    // all of it at once. Exactly 2,048 lines still go the normal way.
    if (code.size() > kLargeBytes || line_count(code) > kLargeLines) {
        push_large_code(b, code, language, width);
        return;
    }
    const std::string shown = visible_controls(code);
    std::string_view body = shown;
    // A final line break starts no row of its own.
    if (body.ends_with('\n')) body.remove_suffix(1);
    // A lone CR has already been escaped, so a CR at the end here belonged to the line feed just
    // removed: "ls\r\n" becomes "ls".
    if (body.ends_with('\r')) body.remove_suffix(1);
    // Empty code gives no rows, whereas a single line feed still reaches the renderer with an
    // empty body.
    if (code.empty()) return;
    for (const auto& line : ui::markdown::fence::lines(body, language)) {
        push_styled_wrapped(b, line, width, std::nullopt);
        if (b.complete()) return;
    }
}

void push_large_code(Builder& b, std::string_view code, std::string_view language, std::uint16_t width) {
    const std::size_t limit = at_least_one(width);
    std::size_t from = 0;
    while (!b.complete()) {
        const std::size_t nl = code.find('\n', from);
        const std::string_view raw =
            code.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
        // A line too wide for one row must be wrapped to know how many rows it takes, so it is
        // wrapped in one plain style and never highlighted.
        if (static_cast<std::size_t>(tui::display_width(raw)) > limit) {
            push_styled_wrapped(b, {tui::Span(visible_controls(raw), plain_code_style())}, width, std::nullopt);
        } else {
            // A line that fits is exactly one row, so it can be counted without being built. Each
            // line is highlighted on its own, without knowledge of the lines before it.
            b.push_with([&] {
                const std::string shown = visible_controls(raw);
                if (auto lines = ui::highlight::code(shown, language); lines && lines->size() > 0)
                    return tui::Line((*lines)[lines->size() - 1].spans);
                return tui::Line(tui::Span(shown, plain_code_style()));
            });
        }
        if (nl == std::string_view::npos) return;
        from = nl + 1;
    }
}

namespace edit {

std::size_t output_bytes(const FileEditEffectOutput& preview) {
    std::size_t total = 0;
    for (const auto& o : preview.occurrences)
        total = saturating_add(saturating_add(total, o.old_text.size()), o.new_text.size());
    return total;
}

std::size_t edit_bytes(const Json& input) {
    // A missing or non-string side counts as 0 bytes.
    auto pair_bytes = [](const Json& object) {
        std::size_t n = 0;
        if (const std::string* s = string_member(object, "oldString")) n = saturating_add(n, s->size());
        if (const std::string* s = string_member(object, "newString")) n = saturating_add(n, s->size());
        return n;
    };
    if (!input.is_object()) return 0;
    // A "changes" array takes precedence over top-level strings, which are then not counted.
    // `edit_input` and `push_large_input` follow the same precedence, so the size measured belongs
    // to the text drawn.
    if (const Json* changes = array_member(input, "changes")) {
        std::size_t total = 0;
        for (const Json& change : *changes)
            if (change.is_object()) total = saturating_add(total, pair_bytes(change));
        return total;
    }
    return pair_bytes(input);
}

// Gives the input the shape of a preview so that `push_diff` can draw either. A change lacking one
// of its two strings is dropped, and with a "changes" array `old_string` and `new_string` stay
// unset.
FileEditEffectOutput edit_input(const Json& input) {
    FileEditEffectOutput out;
    if (!input.is_object()) return out;
    if (const std::string* file = string_member(input, "filePath")) out.file = *file;
    if (const Json* changes = array_member(input, "changes")) {
        for (const Json& change : *changes) {
            const std::string* o = change.is_object() ? string_member(change, "oldString") : nullptr;
            const std::string* n = change.is_object() ? string_member(change, "newString") : nullptr;
            if (o && n) out.occurrences.push_back({std::nullopt, *o, *n});
        }
        return out;
    }
    const std::string* o = string_member(input, "oldString");
    const std::string* n = string_member(input, "newString");
    if (o && n) {
        out.old_string = *o;
        out.new_string = *n;
    }
    return out;
}

// Shows whichever side is present, where `edit_input` requires both.
void push_edit_pair(Builder& b, const Json& pair, std::uint16_t width) {
    if (!pair.is_object()) return;
    if (const std::string* o = string_member(pair, "oldString")) push_prefixed_wrapped(b, *o, "- ", width, removed_style());
    if (const std::string* n = string_member(pair, "newString")) push_prefixed_wrapped(b, *n, "+ ", width, added_style());
}

void push_large_output(Builder& b, const FileEditEffectOutput& preview, std::uint16_t width) {
    for (const auto& o : preview.occurrences) {
        if (b.complete()) return;
        push_prefixed_wrapped(b, o.old_text, "- ", width, removed_style());
        push_prefixed_wrapped(b, o.new_text, "+ ", width, added_style());
    }
}

// Expects an object; `push` has already returned for other input.
void push_large_input(Builder& b, const Json& input, std::uint16_t width) {
    if (const Json* changes = array_member(input, "changes")) {
        for (const Json& change : *changes) {
            if (b.complete()) return;
            push_edit_pair(b, change, width);
            if (change.is_object() && true_member(change, "replaceAll")) push_description(b, "(replace_all)", width);
        }
        return;
    }
    push_edit_pair(b, input, width);
}

void push_diff(Builder& b, const FileEditEffectOutput& output, std::uint16_t width) {
    if (b.complete()) return;
    // The diff of the whole edit is computed before the first row is pushed, whatever the window,
    // which is why `push` sends edits over the byte limit elsewhere.
    const auto rows = ui::transcript::diff::render_edit_diff(visible_occurrences(output),
                                                             ui::transcript::diff::language(output.file));
    for (const auto& row : rows) {
        push_styled_wrapped(b, row.spans, width, row.band);
        if (b.complete()) return;
    }
}

// Draws the file, a separator, the edit and a closing note. A preview replaces the input as the
// source of the edit only; the file row and the note still come from the input.
void push(Builder& b, const Json& input, const FileEditEffectOutput* preview, std::uint16_t width) {
    push_fields(b, input, {"filePath"}, true, width);
    b.push(tui::Line());
    if (preview) {
        if (!preview->occurrences.empty() && output_bytes(*preview) > kLargeBytes) {
            push_large_output(b, *preview, width);
        } else {
            push_diff(b, *preview, width);
        }
    } else {
        if (!input.is_object()) return;
        if (edit_bytes(input) > kLargeBytes) {
            push_large_input(b, input, width);
        } else {
            FileEditEffectOutput built = edit_input(input);
            const bool has_changes = array_member(input, "changes") != nullptr;
            // Tests the part that `edit_input` fills for this shape of input, so no diff is
            // attempted when no complete pair of strings was found.
            if (has_changes ? !built.occurrences.empty() : built.old_string.has_value()) push_diff(b, built, width);
        }
    }
    if (!input.is_object()) return;
    // A top-level `replaceAll` takes the place of the change count. The count covers every array
    // entry, including those `edit_input` dropped.
    if (true_member(input, "replaceAll")) {
        push_description(b, "(replace_all)", width);
    } else if (const Json* changes = array_member(input, "changes")) {
        push_description(b, fmt::format("({} ordered changes)", changes->size()), width);
    }
}

}  // namespace edit

Window window(const ApprovalEffect& effect, const FileEditEffectOutput* preview, std::uint16_t width,
              std::size_t offset, std::size_t height, std::optional<std::size_t> known_total) {
    // A `known_total` is returned unchecked, so it must have been measured with the same effect,
    // preview and width. An offset past the last row gives no rows.
    Builder b(offset, height, known_total);
    const Json& input = effect.input;
    const std::string& kind = effect.kind;
    if (kind == "shell") {
        // Without a string "command" nothing is pushed, and a total that wasn't given in advance
        // is 0.
        if (const std::string* command = input.is_object() ? string_member(input, "command") : nullptr)
            push_code(b, *command, "bash", width);
    } else if (kind == "file_write") {
        push_file_write(b, input, width);
    } else if (kind == "file_edit") {
        edit::push(b, input, preview, width);
    } else if (kind == "file_read") {
        push_fields(b, input, {"filePath", "offset", "limit"}, false, width);
    } else if (kind == "file_search") {
        push_fields(b, input, {"pattern", "path", "maxMatches"}, false, width);
    } else if (kind == "todo") {
        push_todo(b, input, width);
    } else {
        push_generic_fields(b, input, width);
    }
    Window w;
    w.total = b.total();
    // This moves the rows out of the builder, which is not used afterwards.
    w.rows = b.take_rows();
    return w;
}

}  // namespace qarv::ui::approval::detail
