#include "ui/transcript/entry/effect_body.hpp"

#include "tui/unicode.hpp"
#include "ui/styled_text.hpp"
#include "ui/theme/theme.hpp"
#include "ui/transcript/entry/bordered.hpp"
#include "ui/transcript/highlighted.hpp"
#include "utils/text.hpp"

namespace qarv::ui::transcript::entry::effect_body {

namespace {

using tui::Modifier;
using tui::Span;
using tui::Style;

std::size_t width_of(std::string_view text) { return static_cast<std::size_t>(tui::display_width(text)); }

Style warning_style() { return Style{}.with_fg(theme::warning()).remove(Modifier::DIM); }

Span tree(bool last, const Style& style) { return Span(std::string(bordered::prefix(last)), style); }

// The spans cut to `room` columns, each painted with the band when there is one,
// and filled with the band up to `room`.
std::vector<Span> banded(const std::vector<Span>& spans, std::size_t room, const std::optional<tui::Color>& band) {
    std::vector<Span> out;
    // With no room at all not even the band is painted, and the row is left with its tree prefix
    // alone.
    if (room == 0) return out;
    std::size_t used = 0;
    for (const auto& s : spans) {
        if (used >= room) break;
        Span kept = s;
        const std::size_t w = width_of(s.content);
        if (used + w > room) {
            // The longest run of first characters that fits the room left.
            const std::size_t left = room - used;
            std::string cut;
            std::size_t cw = 0;
            // The callback cannot stop the walk, so this flag makes it ignore the rest of the
            // span. With 3 columns left and characters 2, 2 and 1 wide, the first is kept, the
            // second does not fit, and the third is dropped too, although it would fit; otherwise
            // text would be missing from the middle.
            bool full = false;
            tui::for_each_grapheme(s.content, [&](std::string_view g) {
                const auto gw = static_cast<std::size_t>(tui::grapheme_width(g));
                if (full || cw + gw > left) {
                    full = true;
                    return;
                }
                cut.append(g);
                cw += gw;
            });
            kept.content = std::move(cut);
            used += cw;
            if (band) kept.style.bg = *band;
            out.push_back(std::move(kept));
            continue;
        }
        used += w;
        if (band) kept.style.bg = *band;
        out.push_back(std::move(kept));
    }
    // Fills the band to the right edge: with room 10 and 7 columns used, 3 painted spaces follow.
    // Rows without a band get no padding.
    if (band && used < room) out.push_back(Span(std::string(room - used, ' '), Style{}.with_bg(*band)));
    return out;
}

}  // namespace

std::vector<std::string> wrap_warnings(const std::vector<std::string>& warnings, std::uint16_t body_width) {
    std::vector<std::string> rows;
    for (const auto& w : warnings) {
        // The sign is joined on before wrapping, so it counts towards the width and appears only
        // on the first row of each warning.
        for (auto& r : utils::text::wrap_hard(utils::text::expand_tabs("⚠ " + w), body_width)) rows.push_back(std::move(r));
    }
    return rows;
}

Style todo_style(std::string_view status) {
    if (status == "in_progress") return Style{}.with_fg(theme::warning()).remove(Modifier::DIM);
    if (status == "pending") return Style{}.with_fg(theme::foreground()).remove(Modifier::DIM);
    if (status == "completed") return Style{}.with_fg(theme::success()).remove(Modifier::DIM);
    // A status outside the three above is still drawn, only muted.
    return theme::muted_style();
}

// Collects all rows in one list and then draws it, so that a warning closes the tree when the body
// is empty. With neither warnings nor body nothing is pushed.
void push_effect_body(LinkedLines& lines, const std::vector<BodyLine>& body, std::uint16_t width,
                      const Style& body_style, std::string_view language, const std::vector<std::string>& warnings) {
    const std::uint16_t w = bordered::body_width(width);
    std::vector<Row> rows;
    for (auto& text : wrap_warnings(warnings, w)) rows.push_back(Row{Row::Warning{std::move(text)}});
    for (const auto& line : body) {
        std::optional<std::size_t> link;
        // Registered once per body line, so all rows that the line wraps into share one link.
        if (line.link) link = lines.link(*line.link);
        const std::string text = utils::text::expand_tabs(line.text);
        // Only lines with neither link nor prefix become code rows, and only those are highlighted
        // below.
        if (!link && line.prefix.empty()) {
            for (auto& r : utils::text::wrap_hard(text, w)) rows.push_back(Row{Row::Code{std::move(r)}});
            continue;
        }
        std::size_t p = width_of(line.prefix);
        std::string prefix = line.prefix;
        std::string joined = text;
        std::size_t room = w;
        // Keeps at least one column for the text. At width 40 the body has 34 columns, so a
        // 6-column prefix leaves 28 and later rows are indented by 6. A prefix of 34 or more
        // leaves nothing, so it is wrapped as part of the text instead, without indent and in the
        // text's style.
        if (p < w) {
            room = w - p;
        } else {
            joined = prefix + text;
            prefix.clear();
            p = 0;
        }
        bool first = true;
        for (auto& r : utils::text::wrap_hard(joined, room)) {
            rows.push_back(Row{Row::Prefixed{link, first ? prefix : std::string(p, ' '), std::move(r)}});
            first = false;
        }
    }

    const Style muted = theme::muted_style();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const bool last = i + 1 == rows.size();
        if (const auto* warning = std::get_if<Row::Warning>(&rows[i].value)) {
            lines.push(tui::Line(std::vector<Span>{tree(last, muted), Span(warning->text, warning_style())}));
        } else if (const auto* code = std::get_if<Row::Code>(&rows[i].value)) {
            std::vector<Span> spans{tree(last, muted)};
            // Each wrapped row is highlighted by itself, with nothing handed on from the row
            // above. A row is a single line, so only the first highlighted line is taken.
            if (auto lit = highlighted(code->text, language); lit && lit->size() > 0) {
                for (const auto& s : (*lit)[0].spans) spans.push_back(s);
            } else {
                spans.emplace_back(code->text, body_style);
            }
            lines.push(tui::Line(std::move(spans)));
        } else {
            const auto& row = std::get<Row::Prefixed>(rows[i].value);
            std::vector<Span> spans{tree(last, muted)};
            if (!row.prefix.empty()) spans.emplace_back(row.prefix, muted);
            if (!row.link) {
                spans.emplace_back(row.text, body_style);
                lines.push(tui::Line(std::move(spans)));
                continue;
            }
            const Style link_style =
                Style{}.with_fg(theme::md_link()).add(Modifier::DIM).add(Modifier::UNDERLINED);
            // The link is carried by the characters of the text alone; the tree and the prefix go
            // in as ordinary spans in front and stay outside it.
            std::vector<markdown::text::StyledChar> chars;
            for (const auto& c : styled_text::styled_chars({Span(row.text, link_style)})) {
                chars.push_back(markdown::text::StyledChar{c.ch, c.style, row.link});
            }
            lines.push_row(std::move(spans), chars);
        }
    }
}

void push_todo_body(LinkedLines& lines, const std::vector<TodoRow>& rows, std::uint16_t width) {
    const std::uint16_t w = bordered::body_width(width);
    struct Wrapped {
        std::string text;
        // A view into the caller's rows, valid here because the wrapped list does not outlive this
        // call.
        std::string_view status;
    };
    std::vector<Wrapped> wrapped;
    for (const auto& row : rows) {
        for (auto& r : utils::text::wrap_hard(utils::text::expand_tabs(row.text), w)) {
            wrapped.push_back(Wrapped{std::move(r), row.status});
        }
    }
    const Style muted = theme::muted_style();
    for (std::size_t i = 0; i < wrapped.size(); ++i) {
        lines.push(tui::Line(std::vector<Span>{tree(i + 1 == wrapped.size(), muted),
                                               Span(wrapped[i].text, todo_style(wrapped[i].status))}));
    }
}

void push_edit_diff(LinkedLines& lines, const std::vector<diff::DiffRow>& rows, std::uint16_t width,
                    const std::vector<std::string>& warnings) {
    const std::uint16_t w = bordered::body_width(width);
    const auto warning_rows = wrap_warnings(warnings, w);

    struct Visual {
        std::vector<Span> spans;
        // Points into `rows`, which is not changed here; every screen row of a wrapped diff row
        // takes its border style and band from it.
        const diff::DiffRow* row;
    };
    std::vector<Visual> visual;
    for (const auto& row : rows) {
        auto [gutter, text] = styled_text::split_at_width(row.spans, row.gutter);
        // Never 0, so the text can always be wrapped. A body of 14 columns with a gutter of 6
        // leaves 8; a body of 5 leaves 1, and the overlong row is then cut to the body width by
        // banded.
        const std::size_t room = w > row.gutter ? std::size_t{w} - row.gutter : 1;
        const auto segments = styled_text::wrap_hard(text, room);
        for (std::size_t k = 0; k < segments.size(); ++k) {
            std::vector<Span> spans;
            if (k == 0) {
                spans = gutter;
            } else {
                // The gutter is shown once; further rows get blanks of the same width so the text
                // stays aligned.
                spans.emplace_back(std::string(row.gutter, ' '));
            }
            for (const auto& s : segments[k].spans) spans.push_back(s);
            visual.push_back(Visual{std::move(spans), &row});
        }
    }

    const Style muted = theme::muted_style();
    for (std::size_t i = 0; i < warning_rows.size(); ++i) {
        // A warning closes the tree only when no diff rows follow it.
        const bool last = visual.empty() && i + 1 == warning_rows.size();
        lines.push(tui::Line(std::vector<Span>{tree(last, muted), Span(warning_rows[i], warning_style())}));
    }
    for (std::size_t i = 0; i < visual.size(); ++i) {
        // The tree takes the diff row's own border style and stays outside the band, which begins
        // after it and covers the body width.
        std::vector<Span> spans{tree(i + 1 == visual.size(), visual[i].row->border_style)};
        for (auto& s : banded(visual[i].spans, w, visual[i].row->band)) spans.push_back(std::move(s));
        lines.push(tui::Line(std::move(spans)));
    }
}

}  // namespace qarv::ui::transcript::entry::effect_body
