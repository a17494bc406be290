/*
 * Measures, wraps and converts rows of styled characters for the markdown drawing code. A single
 * loop, wrap, breaks both styled rows and plain ASCII text through two small adapters and reports
 * each line as a range of its input, so counting, listing and copying lines agree on the breaks.
 * Widths are terminal columns summed over grapheme clusters, with shortcuts for ASCII, where a
 * character is one column. Some functions keep scratch buffers or a small cache per thread and
 * reuse them from call to call.
 */
#include "ui/markdown/text.hpp"

#include <array>
#include <cstring>

#include "common/utf8.hpp"
#include "ui/markdown/clusters.hpp"
#include "ui/markdown/wrap.hpp"
#include "tui/unicode.hpp"

namespace qarv::ui::markdown::text {
namespace {

bool printable_ascii(char32_t c) { return c >= 0x20 && c < 0x7F; }

// Equal styles; copies of one style are recognised by their bytes first.
inline bool same_style(const tui::Style& a, const tui::Style& b) {
    // Equal bytes settle the common case quickly. Differing bytes prove nothing, since padding may
    // differ, so the comparison operator decides then.
    return std::memcmp(&a, &b, sizeof(tui::Style)) == 0 || a == b;
}

// The characters `wrap` reads: a row of styled characters, or text of
// printable ASCII and line feeds, where every character is a cluster one column wide.
struct StyledText {
    RowView row;
    std::size_t size() const { return row.size(); }
    char32_t ch(std::size_t i) const { return row[i].ch; }
    WordWidths clusters(std::size_t begin, std::size_t end) const { return word_widths(row, begin, end); }
};
struct AsciiText {
    std::string_view text;
    std::size_t size() const { return text.size(); }
    char32_t ch(std::size_t i) const { return static_cast<unsigned char>(text[i]); }
    WordWidths clusters(std::size_t begin, std::size_t end) const {
        WordWidths out;
        // One character per cluster holds only for the text this type is meant for; the caller
        // must not pass other bytes.
        out.clusters.assign(end - begin, {1, 1});
        out.total = end - begin;
        return out;
    }
};

// Word wrapping as `wrap_chars` describes it; `emit(begin, end)` receives every
// finished row as a range of `row`, trailing spaces already left out.
template <typename Text, typename Emit>
void wrap(const Text& row, std::size_t width, Emit&& emit) {
    // Width 0 is treated as 1, so there is room for at least a one-column cluster.
    const std::size_t limit = width == 0 ? 1 : width;
    // The current row is row[cur, cur_end); it is empty when cur == cur_end.
    std::size_t cur = 0;
    std::size_t cur_end = 0;
    // Columns used by the current row, trailing spaces included.
    std::size_t g = 0;
    // Emits the current row, even an empty one, and leaves cur == cur_end. Only trailing spaces
    // are cut; leading ones stay.
    auto finish = [&] {
        std::size_t e = cur_end;
        while (e > cur && row.ch(e - 1) == U' ') --e;
        emit(cur, e);
        cur = cur_end;
        g = 0;
    };
    std::size_t i = 0;
    while (i < row.size()) {
        if (row.ch(i) == U'\n') {
            // A lone line feed ends the row; the next one starts after it.
            finish();
            // Steps over the line feed so that it belongs to no row. Two in succession give an
            // empty row between them.
            cur = cur_end = i + 1;
            ++i;
            continue;
        }
        // One word: characters up to the end of the spaces that follow them.
        std::size_t body_end = i;
        bool plain = true;
        while (body_end < row.size() && row.ch(body_end) != U' ' && row.ch(body_end) != U'\n') {
            plain = plain && printable_ascii(row.ch(body_end));
            ++body_end;
        }
        std::size_t j = body_end;
        while (j < row.size() && row.ch(j) == U' ') ++j;
        const std::size_t n = plain ? body_end - i : row.clusters(i, body_end).total;
        const std::size_t t = n + (j - body_end);  // a space is one column
        if (cur != cur_end && g + n > limit) finish();
        if (cur == cur_end) cur = cur_end = i;
        if (n <= limit) {
            cur_end = j;
            g += t;
        } else {
            // Cut at cluster boundaries; the current row is empty here.
            const WordWidths body = row.clusters(i, body_end);
            std::size_t piece = i;
            std::size_t pw = 0;
            std::size_t at = i;
            // Ten letters at limit 4 become rows of 4 and 4 and a rest of 2.
            for (auto [count, w] : body.clusters) {
                // Without the check on at, a cluster wider than the limit would emit an empty row
                // before itself; this way it gets a row of its own.
                if (pw + w > limit && at > piece) {
                    cur = piece;
                    cur_end = at;
                    finish();
                    piece = at;
                    pw = 0;
                }
                pw += w;
                at += count;
            }
            // The rest stays open as the current row, so a later word may join it: at limit 4, two
            // letters and a space leave room for a one-letter word.
            cur = piece;
            cur_end = j;
            if (pw > limit) {
                finish();
            } else {
                g = pw + (j - body_end);
            }
        }
        i = j;
    }
    // Empty text, or text ending in a line feed, still closes with an empty row, so emit is called
    // at least once.
    if (cur == cur_end) cur = cur_end = row.size();
    finish();
}

}  // namespace

bool is_plain_ascii(RowView row) {
    for (const auto& c : row) {
        if (!printable_ascii(c.ch)) return false;
    }
    return true;
}

namespace {

// Leaves out the surrogates and values above U+10FFFF; word_widths sends rows containing them to
// clusters_of_text.
bool is_scalar(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// The clusters of row[begin, end) measured over its whole UTF-8 text at once.
WordWidths clusters_of_text(RowView row, std::size_t begin, std::size_t end) {
    WordWidths out;
    std::string bytes;
    std::vector<std::size_t> char_at;  // byte offset -> character index, at character starts
    bytes.reserve(end - begin);
    char_at.reserve(end - begin + 1);
    for (std::size_t i = begin; i < end; ++i) {
        std::size_t before = bytes.size();
        tui::append_utf8(bytes, row[i].ch);
        // Only the first byte of a character gets an index; the others keep SIZE_MAX. For "é" and
        // "a" the entries 0 to 2 are begin, SIZE_MAX and begin + 1.
        char_at.resize(bytes.size() + 1, SIZE_MAX);
        char_at[before] = i;
    }
    std::size_t pos = 0;
    std::size_t first = begin;
    while (pos < bytes.size()) {
        std::size_t n = tui::next_grapheme_length(std::string_view(bytes).substr(pos));
        std::size_t next = pos + n;
        // The end of the text is not a character start, so it has no entry and is mapped to end.
        std::size_t next_char = next < bytes.size() ? char_at[next] : end;
        auto w = static_cast<std::size_t>(tui::grapheme_width(std::string_view(bytes).substr(pos, n)));
        out.clusters.emplace_back(next_char - first, w);
        out.total += w;
        first = next_char;
        pos = next;
    }
    return out;
}

}  // namespace

// Printable ASCII needs no measuring, rows with values that are not scalars are measured over
// their whole text, and the others cluster by cluster. wrap advances by the counts, so they have
// to add up to end - begin.
WordWidths word_widths(RowView row, std::size_t begin, std::size_t end) {
    WordWidths out;
    if (is_plain_ascii(row.subspan(begin, end - begin))) {
        out.clusters.assign(end - begin, {1, 1});
        out.total = end - begin;
        return out;
    }
    if (!all_scalars(row.subspan(begin, end - begin))) return clusters_of_text(row, begin, end);
    for_each_cluster(row, begin, end, [&](std::size_t count, std::size_t w) {
        out.clusters.emplace_back(count, w);
        out.total += w;
    });
    return out;
}

bool all_scalars(RowView row) {
    for (const auto& c : row) {
        if (!is_scalar(c.ch)) return false;
    }
    return true;
}

// The toolkit measures the cluster on a window of the text that reaches past
// the cluster's end.
std::pair<std::size_t, std::size_t> cluster_at(RowView row, std::size_t k, std::size_t end) {
    thread_local std::string window;
    thread_local std::vector<std::size_t> ends;  // byte offset in the window after each character
    window.clear();
    ends.clear();
    std::size_t m = k;
    std::size_t n = 0;
    while (true) {
        // Begins with two characters and adds up to eight more each turn, so that a short cluster
        // does not cost converting the whole row.
        for (std::size_t stop = std::min(end, m + (m == k ? 2 : 8)); m < stop; ++m) {
            tui::append_utf8(window, row[m].ch);
            ends.push_back(window.size());
        }
        n = tui::next_grapheme_length(window);
        // A cluster that fills the window might go on with the next character, so it is accepted
        // only if it ends earlier or the text is used up. For e, U+0301, x the first window is
        // filled by the cluster; the second one shows the break before x.
        if (n < window.size() || m == end) break;
    }
    // n is in bytes and ends turns it into characters: with ends 1, 3, 4 and n = 3 the count is 2.
    std::size_t count = 0;
    while (count < ends.size() && ends[count] <= n) ++count;
    return {count, static_cast<std::size_t>(tui::grapheme_width(std::string_view(window).substr(0, n)))};
}

Lone lone_before_ascii(char32_t c) {
    // A small direct-mapped table: text repeats few distinct characters (borders, bullets, accents).
    struct Entry {
        char32_t c = 0;  // 0: empty
        Lone lone;
    };
    thread_local std::array<Entry, 64> kept;
    // Characters 64 apart, such as U+2502 and U+2542, share a slot, and the later one replaces the
    // earlier.
    Entry& e = kept[c % kept.size()];
    if (e.c == c) return e.lone;
    std::string window;
    tui::append_utf8(window, c);
    const std::size_t own = window.size();
    // The letter after c shows whether c joins with plain text: it stands alone if the first
    // cluster is exactly its own bytes.
    window.push_back('a');
    e.c = c;
    e.lone.alone = tui::next_grapheme_length(window) == own;
    e.lone.width = static_cast<std::size_t>(tui::grapheme_width(std::string_view(window).substr(0, own)));
    return e.lone;
}

// The Unicode White_Space set, no-break space included. wrap breaks only at the space and the line
// feed, not at all of these.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// No spans at all, or only empty ones, count as blank.
bool is_blank(const std::vector<tui::Span>& spans) {
    for (const auto& s : spans) {
        for (char32_t c : decode(s.content)) {
            if (!is_white_space(c)) return false;
        }
    }
    return true;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::u32string decode(std::string_view text) {
    std::u32string out;
    // An upper bound, since every code point takes at least one byte.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto d = utf8::decode(text, i);
        out.push_back(d.cp);
        i += d.len;
    }
    return out;
}

tui::Span pad(std::size_t n) { return tui::Span(std::string(n, ' ')); }

// The padding span comes first even when n is 0, so the given spans start at index 1 either way.
tui::Line pad_line(std::vector<tui::Span> spans, std::size_t n) {
    tui::Line line;
    line.spans.reserve(spans.size() + 1);
    line.spans.push_back(pad(n));
    for (auto& s : spans) line.spans.push_back(std::move(s));
    return line;
}

std::string to_utf8(RowView row) {
    std::string out;
    out.reserve(row.size());
    for (const auto& c : row) {
        if (c.ch < 0x80) {
            out.push_back(static_cast<char>(c.ch));
        } else {
            tui::append_utf8(out, c.ch);
        }
    }
    return out;
}

std::size_t cell_width(RowView row) {
    // ASCII is one column a character, as the toolkit counts it.
    bool ascii = true;
    for (const auto& c : row) ascii = ascii && c.ch < 0x80;
    if (ascii) return row.size();
    // Measured as one string, so that characters joining into one cluster are counted together.
    return static_cast<std::size_t>(tui::display_width(to_utf8(row)));
}

// Turns each run of white space into one space. The ends are not trimmed, so "  a\t\nb " becomes "
// a b ". Malformed UTF-8 comes out as the replacement text.
std::string collapse_ws(std::string_view text) {
    // Printable ASCII without two spaces in a row stays as it is.
    bool clean = true;
    for (std::size_t i = 0; i < text.size() && clean; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        clean = b >= 0x20 && b < 0x7F && !(b == ' ' && i > 0 && text[i - 1] == ' ');
    }
    if (clean) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b > 0x20 && b < 0x80) {
            // A run of ASCII that is not white space is copied as it stands.
            std::size_t j = i + 1;
            while (j < text.size() && static_cast<unsigned char>(text[j]) > 0x20 && static_cast<unsigned char>(text[j]) < 0x80) ++j;
            out.append(text.substr(i, j - i));
            i = j;
            continue;
        }
        if (b < 0x80) {
            if ((b >= 0x09 && b <= 0x0D) || b == 0x20) {
                // Looking at the output rather than the input joins mixed runs: a tab followed by
                // a no-break space still gives a single space.
                if (out.empty() || out.back() != ' ') out.push_back(' ');
            } else {
                // Other control characters pass through unchanged.
                out.push_back(static_cast<char>(b));
            }
            ++i;
            continue;
        }
        auto d = utf8::decode(text, i);
        if (is_white_space(d.cp)) {
            if (out.empty() || out.back() != ' ') out.push_back(' ');
        } else if (d.valid) {
            out.append(text.substr(i, d.len));
        } else {
            out.append(utf8::kReplacementText);
        }
        i += d.len;
    }
    return out;
}

std::vector<tui::Span> merge(RowView row) {
    std::vector<tui::Span> spans;
    merge_into(row, spans);
    return spans;
}

// Appends one span per run of equal style. Spans already in the vector are left alone, so the
// first run is not joined to a last span of the same style; an empty row adds nothing.
void merge_into(RowView row, std::vector<tui::Span>& spans) {
    // Room for every span at once.
    std::size_t count = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i == 0 || !same_style(row[i].style, row[i - 1].style)) ++count;
    }
    spans.reserve(spans.size() + count);
    for (std::size_t i = 0; i < row.size();) {
        const tui::Style& style = row[i].style;
        std::size_t j = i + 1;
        while (j < row.size() && same_style(row[j].style, style)) ++j;
        std::string content;
        std::size_t k = i;
        while (k < j && row[k].ch < 0x80) ++k;
        // The leading ASCII part is sized once and filled by index; from the first other character
        // on, the text is appended piece by piece.
        content.resize(k - i);
        for (std::size_t a = i; a < k; ++a) content[a - i] = static_cast<char>(row[a].ch);
        for (; k < j; ++k) {
            if (row[k].ch < 0x80) {
                content.push_back(static_cast<char>(row[k].ch));
            } else {
                tui::append_utf8(content, row[k].ch);
            }
        }
        spans.emplace_back(std::move(content), style);
        i = j;
    }
}

std::vector<Piece> wrap_pieces(RowView row, std::size_t width) {
    std::vector<Piece> out;
    wrap_pieces_into(row, width, out);
    return out;
}

// Adds to out without clearing it, which lets render_row collect all its columns in one vector.
// The ranges count from the start of row, not from earlier pieces.
void wrap_pieces_into(RowView row, std::size_t width, std::vector<Piece>& out) {
    wrap(StyledText{row}, width, [&](std::size_t b, std::size_t e) { out.push_back(Piece{b, e}); });
}

// The text may hold only printable ASCII and line feeds; its breaks are then those of a styled row
// with the same characters.
void wrap_ascii_into(std::string_view text, std::size_t width, std::vector<Piece>& out) {
    wrap(AsciiText{text}, width, [&](std::size_t b, std::size_t e) { out.push_back(Piece{b, e}); });
}

// Runs the same loop without storing lines, so the result equals the number of pieces wrap_pieces
// gives at this width.
std::size_t wrap_count(RowView row, std::size_t width) {
    std::size_t n = 0;
    wrap(StyledText{row}, width, [&](std::size_t, std::size_t) { ++n; });
    return n;
}

// Copies each line's characters with their styles; spaces and line feeds dropped at the breaks end
// up in no row.
std::vector<Row> wrap_chars(RowView row, std::size_t width) {
    std::vector<Row> rows;
    wrap(StyledText{row}, width, [&](std::size_t b, std::size_t e) {
        rows.emplace_back(row.begin() + static_cast<std::ptrdiff_t>(b), row.begin() + static_cast<std::ptrdiff_t>(e));
    });
    return rows;
}

}  // namespace qarv::ui::markdown::text
