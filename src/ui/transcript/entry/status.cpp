/*
 * Draws progress and result lines for compaction and teleport, and local checkpoints. The two
 * progress functions first choose a glyph and its colour from the state, with a running state
 * taking precedence, then push a blank line and one row, mostly through glyph_line. unsplit, which
 * keeps such a text on one row, also serves the notice and command renderers.
 */
#include "ui/transcript/entry/status.hpp"

#include <string>

#include "server/web_output.hpp"
#include "tui/unicode.hpp"
#include "ui/markdown/text.hpp"
#include "ui/pulse.hpp"
#include "ui/theme/theme.hpp"
#include "utils/text.hpp"

namespace qarv::ui::transcript::entry::status {

namespace {

using tui::Line;
using tui::Modifier;
using tui::Span;
using tui::Style;

// The glyph has its own style, while the text takes the foreground colour whatever the state.
Line glyph_line(std::string_view glyph, const Style& glyph_style, std::string_view text) {
    std::string g(glyph);
    g += ' ';
    return Line(std::vector<Span>{Span(std::move(g), glyph_style), Span(unsplit(text), theme::text(theme::foreground()))});
}

}  // namespace

std::string unsplit(std::string_view text) {
    std::string out = utils::text::multi_line(text);
    // Breaks are replaced one for one, so two in a row leave two blanks. Working on bytes is fine
    // for UTF-8, where a "\n" byte is never part of a longer character.
    for (char& c : out) {
        if (c == '\n') c = ' ';
    }
    return out;
}

void push_compact_status(markdown::links::LinkedLines& lines, std::string_view text, bool in_progress,
                         std::uint64_t tick) {
    std::string_view glyph;
    Style style;
    if (in_progress) {
        // The tick picks the frame of the pulse, so the glyph changes as ticks advance.
        glyph = pulse::glyph(tick);
        style = theme::text(theme::foreground());
    } else if (text.starts_with("Error:")) {
        glyph = "✕";
        style = theme::text(theme::error());
    } else {
        glyph = "✓";
        style = theme::text(theme::success());
    }
    lines.push(Line());
    lines.push(glyph_line(glyph, style, text));
}

void push_teleport_status(markdown::links::LinkedLines& lines, std::string_view text, bool complete,
                          bool in_progress, std::uint64_t tick) {
    std::string_view glyph;
    Style style;
    if (in_progress) {
        glyph = pulse::glyph(tick);
        style = theme::text(theme::foreground());
    } else if (complete) {
        glyph = "✓";
        style = theme::text(theme::success());
    } else {
        glyph = "✕";
        style = theme::text(theme::error());
    }
    lines.push(Line());
    if (!complete) {
        lines.push(glyph_line(glyph, style, text));
        return;
    }
    std::string g(glyph);
    g += ' ';
    // Stays unset when the text is not an acceptable URL. The words below are then still drawn in
    // the link style but lead nowhere.
    std::optional<std::size_t> link;
    if (server::web_output::is_safe_url(text)) link = lines.link(std::string(text));
    const Style link_style = theme::text(theme::md_link()).add(Modifier::UNDERLINED);
    // The link is carried by each character, so the label is built as a row of styled characters
    // and the lead goes in as separate spans.
    markdown::Row row;
    for (char32_t c : markdown::text::decode("Qarv Code Web")) row.push_back({c, link_style, link});
    lines.push_row({Span(std::move(g), style), Span("Teleported to ", theme::text(theme::foreground()))}, row);
}

void push_checkpoint(markdown::links::LinkedLines& lines, const server::types::CheckpointEntry& checkpoint) {
    lines.push(Line());
    // The kind stands in when there is no message.
    const std::string text = checkpoint.message ? *checkpoint.message : *checkpoint.kind;
    const Style text_style = theme::text(theme::foreground());
    std::size_t i = 0;
    for (const auto& l : tui::Text::raw(text).lines) {
        // Later lines get two blanks, which puts them under the text that follows "✓ ". No width
        // is passed in, so long lines are not wrapped here.
        Span lead = i == 0 ? Span("✓ ", theme::text(theme::success())) : Span("  ", text_style);
        lines.push(Line(std::vector<Span>{std::move(lead), Span(l.text(), text_style)}));
        ++i;
    }
}

}  // namespace qarv::ui::transcript::entry::status
