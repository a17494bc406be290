/*
 * Turns a file edit's old and new texts into styled diff rows. occurrences gathers the text pairs,
 * and render_edit_diff splits each into lines, runs the unified diff on them and builds every row
 * from an optional line number, a sign and the highlighted text. One gutter width is worked out
 * over all pairs first, so the numbers line up from one pair to the next. The ansi themes get no
 * background band and mark changes by colour and dimming instead.
 */
#include "ui/transcript/diff.hpp"

#include <algorithm>

#include "tui/unicode.hpp"
#include "ui/theme/theme.hpp"
#include "ui/transcript/difflib.hpp"
#include "ui/transcript/highlighted.hpp"

namespace qarv::ui::transcript::diff {

namespace {

using tui::Modifier;
using tui::Style;

// Background for a changed row: the theme background mixed with the success or error colour, at
// 0.10 on dark themes and 0.20 on light ones. Context rows have none.
std::optional<tui::Color> band(char sign) {
    if (theme::is_ansi() || sign == ' ') return std::nullopt;
    const float t = theme::is_dark() ? 0.10F : 0.20F;
    return theme::blend(theme::background(), sign == '+' ? theme::success() : theme::error(), t);
}

Style number_style(char sign, const std::optional<tui::Color>& row_band) {
    if (!theme::is_ansi()) {
        // Mixed from the row's own band where it has one, so the number is toned to the background
        // it stands on.
        const tui::Color dim_muted = theme::blend(row_band.value_or(theme::background()), theme::text_muted(), 0.66F);
        return Style{}.with_fg(dim_muted).remove(Modifier::DIM);
    }
    if (sign == '-') return Style{}.with_fg(theme::error()).remove(Modifier::DIM);
    if (sign == '+') return Style{}.with_fg(theme::success()).remove(Modifier::DIM);
    return theme::muted_style();
}

Style sign_style(char sign) {
    tui::Color c;
    if (theme::is_ansi()) {
        c = sign == '-' ? theme::error() : sign == '+' ? theme::success() : theme::muted();
    } else {
        c = sign == '-' ? theme::text_error() : sign == '+' ? theme::text_success() : theme::text_muted();
    }
    return Style{}.with_fg(c).remove(Modifier::DIM);
}

Style border_style(char sign) {
    if (sign == '+') return Style{}.with_fg(theme::success()).remove(Modifier::DIM);
    if (sign == '-') return Style{}.with_fg(theme::error()).remove(Modifier::DIM);
    return theme::muted_style();
}

// Styles one line of code. The highlighter's spans are used only when it returns exactly one line,
// since a row can hold no more; otherwise the whole text becomes one plain span. Each tab becomes
// a single space.
std::vector<tui::Span> body(std::string_view text, char sign, std::string_view lang) {
    std::string t(text);
    std::replace(t.begin(), t.end(), '\t', ' ');
    const bool dimmed = sign == '-' && theme::is_ansi();
    if (auto lines = highlighted(t, lang); lines && lines->size() == 1) {
        auto spans = (*lines)[0].spans;
        if (dimmed) {
            for (auto& s : spans) s.style = s.style.add(Modifier::DIM);
        }
        return spans;
    }
    Style plain = Style{}.with_fg(theme::code_plain());
    plain = dimmed ? plain.add(Modifier::DIM) : plain.remove(Modifier::DIM);
    return {tui::Span(std::move(t), plain)};
}

// Marks skipped lines, both between occurrences and between the hunks of one. It has no number and
// a gutter of 0.
DiffRow gap_row() {
    Style s = theme::is_ansi() ? Style{}.with_fg(theme::muted()).add(Modifier::DIM)
                               : Style{}.with_fg(theme::text_muted()).remove(Modifier::DIM);
    return DiffRow{{tui::Span("⋯", s)}, theme::muted_style(), std::nullopt, 0};
}

}  // namespace

// Text after the last dot, used as the highlighting language: "a.tar.gz" gives "gz", and a path
// without a dot gives an empty string.
std::string language(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return {};
    return std::string(path.substr(dot + 1));
}

// Drops all trailing newlines first, so a text ending in blank lines loses them, while an empty
// text still yields one empty line. The result is views into `text`, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
    while (text.ends_with('\n')) text.remove_suffix(1);
    std::vector<std::string_view> lines;
    while (true) {
        const std::size_t lf = text.find('\n');
        lines.push_back(text.substr(0, lf));
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

std::vector<DiffOccurrence> occurrences(const server::effect_output::FileEditEffectOutput& output) {
    std::vector<DiffOccurrence> out;
    if (!output.occurrences.empty()) {
        for (const auto& o : output.occurrences) out.push_back(DiffOccurrence{o.old_text, o.new_text, o.start_line});
        return out;
    }
    // Without recorded occurrences the whole edit becomes one pair with no start line, so its rows
    // are drawn without numbers.
    out.push_back(DiffOccurrence{output.old_string.value_or(""), output.new_string.value_or(""), std::nullopt});
    return out;
}

std::string formatted_line_number(std::uint64_t number, std::size_t width) {
    std::string digits = std::to_string(number);
    std::string out;
    if (digits.size() < width) out.assign(width - digits.size(), ' ');
    out += digits;
    out += ' ';
    return out;
}

std::uint16_t gutter_width(const std::vector<DiffOccurrence>& occurrences) {
    std::size_t widest = 0;
    for (const auto& o : occurrences) {
        if (!o.start_line) continue;
        // The longer side decides the highest number that can appear. A start at 98 with one old
        // and five new lines ends at 102, so the number and its space take 4 columns and the
        // gutter is 6, the last two being the sign and its space.
        const std::size_t n = std::max(split_lines(o.old_text).size(), split_lines(o.new_text).size());
        const std::uint64_t last = std::uint64_t{*o.start_line} + n - 1;
        widest = std::max(widest, formatted_line_number(last, 0).size());
    }
    return static_cast<std::uint16_t>(widest + 2);
}

std::vector<DiffRow> render_edit_diff(const std::vector<DiffOccurrence>& occurrences, std::string_view lang) {
    const std::uint16_t g = gutter_width(occurrences);
    // Takes the space after the number, the sign and the sign's space off again: a gutter of 6
    // leaves 3 digits. Without any start line the gutter is 2 and no number is drawn.
    const std::size_t number_width = g >= 3 ? g - 3u : 0u;
    std::vector<DiffRow> rows;
    for (std::size_t k = 0; k < occurrences.size(); ++k) {
        const DiffOccurrence& o = occurrences[k];
        if (k > 0) rows.push_back(gap_row());
        const auto old_lines = split_lines(o.old_text);
        const auto new_lines = split_lines(o.new_text);
        const std::uint64_t offset = o.start_line ? *o.start_line - 1u : 0u;
        const std::uint16_t gutter = o.start_line ? g : std::uint16_t{2};
        const auto hunks = difflib::unified_diff(old_lines, new_lines, 2);
        for (std::size_t h = 0; h < hunks.size(); ++h) {
            if (h > 0) rows.push_back(gap_row());
            std::size_t old_no = hunks[h].old_start;
            std::size_t new_no = hunks[h].new_start;
            for (const auto& line : hunks[h].lines) {
                std::size_t shown = 0;
                if (line.sign == '-') {
                    shown = line_numbers::next_line_number(old_no);
                } else if (line.sign == '+') {
                    shown = line_numbers::next_line_number(new_no);
                } else {
                    shown = line_numbers::next_line_number(new_no);
                    // A context line shows its new-side number but exists on both sides, so the
                    // old counter is stepped here too; without this, later removed lines would be
                    // numbered too low.
                    ++old_no;
                }
                DiffRow row;
                row.band = band(line.sign);
                if (o.start_line) {
                    row.spans.emplace_back(formatted_line_number(shown + offset, number_width),
                                           number_style(line.sign, row.band));
                }
                row.spans.emplace_back(std::string(1, line.sign) + " ", sign_style(line.sign));
                for (auto& s : body(line.text, line.sign, lang)) row.spans.push_back(std::move(s));
                row.border_style = border_style(line.sign);
                row.gutter = gutter;
                rows.push_back(std::move(row));
            }
        }
    }
    return rows;
}

}  // namespace qarv::ui::transcript::diff
