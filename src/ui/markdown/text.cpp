#include "ui/markdown/text.hpp"

#include "common/utf8.hpp"
#include "tui/unicode.hpp"

namespace qarv::ui::markdown::text {
namespace {

void trim_end(Row& row) {
    while (!row.empty() && row.back().ch == U' ') row.pop_back();
}

}  // namespace

WordWidths word_widths(const Row& row, std::size_t begin, std::size_t end) {
    WordWidths out;
    std::string bytes;
    std::vector<std::size_t> char_at;  // byte offset -> character index, at character starts
    for (std::size_t i = begin; i < end; ++i) {
        std::size_t before = bytes.size();
        tui::append_utf8(bytes, row[i].ch);
        char_at.resize(bytes.size() + 1, SIZE_MAX);
        char_at[before] = i;
    }
    std::size_t pos = 0;
    std::size_t first = begin;
    while (pos < bytes.size()) {
        std::size_t n = tui::next_grapheme_length(std::string_view(bytes).substr(pos));
        std::size_t next = pos + n;
        std::size_t next_char = next < bytes.size() ? char_at[next] : end;
        auto w = static_cast<std::size_t>(tui::grapheme_width(std::string_view(bytes).substr(pos, n)));
        out.clusters.emplace_back(next_char - first, w);
        out.total += w;
        first = next_char;
        pos = next;
    }
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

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
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto d = utf8::decode(text, i);
        out.push_back(d.cp);
        i += d.len;
    }
    return out;
}

tui::Span pad(std::size_t n) { return tui::Span(std::string(n, ' ')); }

tui::Line pad_line(std::vector<tui::Span> spans, std::size_t n) {
    tui::Line line;
    line.spans.reserve(spans.size() + 1);
    line.spans.push_back(pad(n));
    for (auto& s : spans) line.spans.push_back(std::move(s));
    return line;
}

std::string to_utf8(const Row& row) {
    std::string out;
    out.reserve(row.size());
    for (const auto& c : row) tui::append_utf8(out, c.ch);
    return out;
}

std::size_t cell_width(const Row& row) { return static_cast<std::size_t>(tui::display_width(to_utf8(row))); }

std::string collapse_ws(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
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

std::vector<tui::Span> merge(const Row& row) {
    std::vector<tui::Span> spans;
    for (const auto& c : row) {
        if (spans.empty() || !(spans.back().style == c.style)) spans.emplace_back(std::string(), c.style);
        tui::append_utf8(spans.back().content, c.ch);
    }
    return spans;
}

std::vector<Row> wrap_chars(const Row& row, std::size_t width) {
    const std::size_t limit = width == 0 ? 1 : width;
    std::vector<Row> rows;
    Row current;
    std::size_t g = 0;
    auto finish = [&] {
        trim_end(current);
        rows.push_back(std::move(current));
        current.clear();
        g = 0;
    };
    std::size_t i = 0;
    while (i < row.size()) {
        // One word: a lone line feed, or characters up to the end of the spaces that follow them.
        std::size_t j = i + 1;
        if (row[i].ch != U'\n') {
            while (j < row.size() && row[j].ch != U'\n' && !(row[j - 1].ch == U' ' && row[j].ch != U' ')) ++j;
        }
        if (row[i].ch == U'\n') {
            finish();
            i = j;
            continue;
        }
        std::size_t body_end = j;
        while (body_end > i && row[body_end - 1].ch == U' ') --body_end;
        WordWidths body = word_widths(row, i, body_end);
        const std::size_t n = body.total;
        const std::size_t t = n + (j - body_end);  // a space is one column
        if (!current.empty() && g + n > limit) finish();
        if (n <= limit) {
            current.insert(current.end(), row.begin() + static_cast<std::ptrdiff_t>(i),
                           row.begin() + static_cast<std::ptrdiff_t>(j));
            g += t;
        } else {
            Row piece;
            std::size_t pw = 0;
            std::size_t at = i;
            for (auto [count, w] : body.clusters) {
                if (pw + w > limit && !piece.empty()) {
                    if (!current.empty()) finish();
                    current = std::move(piece);
                    finish();
                    piece.clear();
                    pw = 0;
                }
                piece.insert(piece.end(), row.begin() + static_cast<std::ptrdiff_t>(at),
                             row.begin() + static_cast<std::ptrdiff_t>(at + count));
                pw += w;
                at += count;
            }
            piece.insert(piece.end(), row.begin() + static_cast<std::ptrdiff_t>(body_end),
                         row.begin() + static_cast<std::ptrdiff_t>(j));
            if (pw > limit) {
                if (!current.empty()) finish();
                current = std::move(piece);
                finish();
            } else {
                current.insert(current.end(), piece.begin(), piece.end());
                g = pw + (j - body_end);
            }
        }
        i = j;
    }
    finish();
    return rows;
}

}  // namespace qarv::ui::markdown::text
