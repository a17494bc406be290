/*
 * Turns the rows of the MCP list into styled screen lines. Each row is flattened into one run of
 * styled characters, split at line feeds, wrapped at spaces and regrouped into spans of equal
 * style. The two style sets, plain and highlighted, are built once per layout, and the chosen one
 * is applied before wrapping, so every character carries its own style through the wrap. Each
 * resulting line keeps the index of its row, which ties wrapped lines back to the list.
 */
#include "ui/mcp/layout.hpp"

#include <algorithm>
#include <variant>

#include "common/utf8.hpp"
#include "tui/unicode.hpp"
#include "ui/theme/theme.hpp"
#include "ui/theme_picker.hpp"

namespace qarv::ui::mcp::layout {

namespace layout_detail {

namespace rows = qarv::mcp::rows;
using tui::Modifier;

// A tab is dropped as well, not replaced by a space: "a", tab, "b" becomes "ab".
bool dropped(char32_t c) { return c != U'\n' && (c < 0x20 || (c >= 0x7F && c <= 0x9F)); }

void push(StyledLine& out, std::string_view text, const tui::Style& style) {
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Decoded d = utf8::decode(text, i);
        i += d.len;
        if (!dropped(d.cp)) out.push_back({d.cp, style});
    }
}

// On the highlighted row muted text takes the base colours, so DIM on an ANSI theme is what sets
// it apart; on other themes the two look alike.
tui::Style dim_rule(tui::Style s) { return theme::is_ansi() ? s.add(Modifier::DIM) : s.remove(Modifier::DIM); }

// The branches have no final else: a row type without one still compiles and gives empty text,
// which ends up as one blank line. A new row type needs its own branch here.
StyledLine row_text(const rows::Row& row, const Styles& s) {
    StyledLine out;
    std::visit(
        [&](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, rows::Title>) {
                push(out, r.text, s.base.add(Modifier::BOLD));
            } else if constexpr (std::is_same_v<T, rows::Note>) {
                push(out, r.text, s.base);
            } else if constexpr (std::is_same_v<T, rows::Detail>) {
                push(out, r.text, s.muted);
            } else if constexpr (std::is_same_v<T, rows::Hint>) {
                push(out, r.prefix, s.muted);
                push(out, r.key, s.accent);
                push(out, r.suffix, s.muted);
            } else if constexpr (std::is_same_v<T, rows::Source>) {
                push(out, "  ", s.separator);
                push(out, r.label, s.base);
                push(out, "  ", s.separator);
                push(out, r.transport, s.muted);
                push(out, "  ", s.separator);
                // The separator goes with the plugin name; left outside this test, a source
                // without a plugin would show a gap of four spaces.
                if (!r.plugin.empty()) {
                    push(out, r.plugin, s.muted);
                    push(out, "  ", s.separator);
                }
                push(out, r.tools, s.muted);
                push(out, "  ", s.separator);
                push(out, r.status_icon, r.ok ? s.ok : s.muted);
                push(out, " ", s.muted);
                push(out, r.status_text, s.muted);
            } else if constexpr (std::is_same_v<T, rows::Tool>) {
                push(out, r.name, r.enabled ? s.base.add(Modifier::BOLD) : s.muted);
                if (!r.description.empty()) {
                    push(out, "  -  ", r.enabled ? s.base : s.muted);
                    push(out, r.description, r.enabled ? s.base : s.muted);
                }
                if (!r.enabled) push(out, "  (disabled)", s.muted.add(Modifier::ITALIC));
            } else if constexpr (std::is_same_v<T, rows::ManageConnectors>) {
                push(out, "+ Add more connectors in Tessil", s.base.add(Modifier::UNDERLINED));
            }
        },
        row.item);
    return out;
}

// Every piece between line feeds gives at least one line, so empty pieces stay visible as blank
// lines: "a\n\nb" makes three lines and "a\n" makes two. All of them share the same row index and
// selected flag.
void add_lines(std::vector<VisualLine>& out, const StyledLine& text, std::size_t row, bool selected,
               std::size_t width) {
    auto piece_start = text.begin();
    while (true) {
        const auto piece_end = std::find_if(piece_start, text.end(), [](const StyledChar& c) { return c.c == U'\n'; });
        for (const StyledLine& wrapped : wrap_line(StyledLine(piece_start, piece_end), width)) {
            VisualLine line{{}, row, selected};
            for (const StyledChar& c : wrapped) {
                // A new span starts only where the style changes, so neighbouring parts pushed
                // with equal styles are drawn as one.
                if (line.spans.empty() || !(line.spans.back().second == c.style)) line.spans.emplace_back("", c.style);
                tui::append_utf8(line.spans.back().first, c.c);
            }
            out.push_back(std::move(line));
        }
        // Tested before stepping past the line feed, because `piece_end + 1` is invalid once the
        // end is reached.
        if (piece_end == text.end()) break;
        piece_start = piece_end + 1;
    }
}

}  // namespace layout_detail

Styles styles(bool highlighted) {
    using tui::Modifier;
    const tui::Color bg = highlighted ? theme::block_cursor_bg() : theme::background();
    Styles s;
    if (highlighted) {
        s.base = tui::Style{}.with_fg(theme::block_cursor_fg()).with_bg(bg).add(Modifier::BOLD);
        // Derived from the bold base, so muted text on the highlighted row is bold too.
        s.muted = layout_detail::dim_rule(s.base);
    } else {
        s.base = tui::Style{}.with_fg(theme::foreground()).with_bg(bg);
        s.muted = theme::muted_style().with_bg(bg);
    }
    // Needs no foreground, since it is applied to spaces alone.
    s.separator = tui::Style{}.with_bg(bg);
    s.accent = tui::Style{}.with_fg(theme::primary()).with_bg(bg);
    s.ok = tui::Style{}.with_fg(theme_picker::marker_green()).with_bg(bg);
    if (highlighted) {
        s.accent = s.accent.add(Modifier::BOLD);
        s.ok = s.ok.add(Modifier::BOLD);
    }
    return s;
}

// Takes runs of spaces and runs of other characters in turn, holding spaces back until the next
// word shows whether they are needed. At width 8, "one two  three" gives "one two" (3 + 1 + 3 =
// 7), then "three", since 7 + 2 + 5 = 14 is too long; the two spaces at the break vanish.
std::vector<StyledLine> wrap_line(const StyledLine& line, std::size_t width) {
    const std::size_t w = width == 0 ? 1 : width;
    std::vector<StyledLine> out;
    StyledLine current, spaces;
    for (std::size_t i = 0; i < line.size();) {
        const bool space = line[i].c == U' ';
        std::size_t j = i;
        while (j < line.size() && (line[j].c == U' ') == space) ++j;
        if (space) {
            spaces.assign(line.begin() + static_cast<std::ptrdiff_t>(i), line.begin() + static_cast<std::ptrdiff_t>(j));
        } else {
            const std::size_t word = j - i;
            // An empty `current` never breaks, so an overlong first word does not leave a blank
            // line before it, and leading spaces stay as indentation.
            if (!current.empty() && current.size() + spaces.size() + word > w) {
                out.push_back(std::move(current));
                // A moved-from vector has no guaranteed content, so it is emptied before reuse.
                current.clear();
            } else {
                current.insert(current.end(), spaces.begin(), spaces.end());
            }
            spaces.clear();
            current.insert(current.end(), line.begin() + static_cast<std::ptrdiff_t>(i),
                           line.begin() + static_cast<std::ptrdiff_t>(j));
        }
        i = j;
    }
    // Trailing spaces are kept without a width check: "ab" plus two spaces at width 2 stays one
    // line of four characters.
    current.insert(current.end(), spaces.begin(), spaces.end());
    out.push_back(std::move(current));
    return out;
}

std::vector<VisualLine> lines(const std::vector<qarv::mcp::rows::Row>& rows, std::optional<std::size_t> highlighted,
                              std::size_t width, std::size_t limit) {
    const Styles plain = styles(false);
    const Styles lit = styles(true);
    std::vector<VisualLine> out;
    out.reserve(rows.size());
    // The limit is tested between rows, so the last row is kept whole: with a limit of 20, a row
    // that takes the list from 20 to 23 lines ends the loop.
    for (std::size_t i = 0; i < rows.size() && out.size() <= limit; ++i) {
        // An absent `highlighted` equals no index, and a row that is not selectable stays plain
        // even when the index points at it.
        const bool selected = highlighted == i && rows[i].selectable();
        layout_detail::add_lines(out, layout_detail::row_text(rows[i], selected ? lit : plain), i, selected, width);
    }
    return out;
}

}  // namespace qarv::ui::mcp::layout
