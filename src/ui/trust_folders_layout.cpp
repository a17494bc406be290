/*
 * Turns the dialog's state into a flat list of rows: a window of the scrolling body first, then
 * the footer. The body is wrapped at full width and, if it overflows its window, wrapped again one
 * column narrower to leave room for the scrollbar. The painter and the text extraction both index
 * this list and use scroll_rows to tell body from footer, so the same dialog state, width and
 * limit must give the same rows to both.
 */
#include "ui/trust_folders_layout.hpp"

#include <algorithm>

#include "ui/theme/theme.hpp"

namespace qarv::ui::trust_folders_layout {

namespace {

using tui::Modifier;
using tui::Span;
using tui::Style;
using trust_folders_text::block;

Style plain(tui::Color c) { return Style{}.with_fg(c).remove(Modifier::DIM); }
Style border() { return plain(theme::border_blurred()); }

// Takes the rows by value and moves them out, so a caller's temporary is not copied.
void append(std::vector<Row>& out, std::vector<Row> more) {
    for (auto& r : more) out.push_back(std::move(r));
}

std::string repeat(std::string_view unit, std::size_t n) {
    std::string s;
    s.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
}

}  // namespace

// The names are joined into one text before wrapping, so a selection across several files copies
// as one passage with its line feeds and bullets, while the title is a text of its own. An empty
// list gives no rows, not even the title.
std::vector<Row> files_section(std::string_view title, const std::vector<std::string>& files, std::size_t width) {
    std::vector<Row> out;
    if (files.empty()) return out;
    out.push_back(Row::text({Span(std::string(title), theme::muted_style())}));
    std::string list;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0) list += '\n';
        list += "• ";
        list += files[i];
    }
    append(out, block(list, width, plain(theme::foreground()), true));
    return out;
}

// Depends on the width alone for its wrapping, which lets build call it twice. Short bodies are
// padded with blank rows to three; without details there are no rows.
std::vector<Row> scroll_content(const qarv::trust_folders::TrustFolders& dialog, std::size_t width) {
    std::vector<Row> out;
    if (!dialog.details) return out;
    const auto& d = *dialog.details;
    out = block("Malicious configs can modify AI behavior, exfiltrate data, run destructive commands, or silently "
                "alter your code.",
                width, plain(theme::foreground()), true);
    append(out, files_section("Detected in current folder:", d.detected_files, width));
    append(out, files_section("Detected in repository context:", d.repo_detected_files, width));
    while (out.size() < 3) out.emplace_back();
    return out;
}

// An empty result means there is no repository root, and build relies on that to decide where the
// blank row goes.
std::vector<Row> repo_line(const qarv::trust_folders::TrustFolders& dialog, std::size_t width) {
    const auto root = dialog.repo_root();
    if (!root) return {};
    if (dialog.repo_explicitly_untrusted())
        return block("⚠ git repository " + *root + " is marked untrusted", width,
                     plain(theme::warning()).add(Modifier::ITALIC), true);
    return block("↳ git repository: " + *root, width, theme::muted_style().add(Modifier::ITALIC), true);
}

Row options_row(const qarv::trust_folders::TrustFolders& dialog) {
    const Style base = plain(theme::foreground());
    std::vector<Span> spans{Span("   ", base)};
    for (std::size_t i = 0; i < dialog.options.size(); ++i) {
        const bool on = i == dialog.selected;
        // Both prefixes are two columns wide, so moving the choice does not shift the labels.
        spans.emplace_back((on ? "› " : "  ") + dialog.options[i].second, on ? base.add(Modifier::BOLD) : base);
        spans.emplace_back("   ", base);
    }
    return Row::widgets(std::move(spans));
}

Row help_row() {
    const Style key = Style{}.with_fg(theme::primary()).add(Modifier::BOLD).remove(Modifier::DIM);
    const Style text = theme::muted_style();
    return Row::text({Span("↑↓", key), Span(" scroll  ", text), Span("←→", key), Span(" navigate  ", text),
                      Span("Enter", key), Span(" select", text)});
}

Layout build(const qarv::trust_folders::TrustFolders& dialog, std::size_t width, std::size_t height_limit) {
    Layout l;
    l.text_width = width;
    if (!dialog.details) return l;
    const auto& d = *dialog.details;
    // The window is the smaller of the caller's limit and kBodyWindow, so a low frame shows fewer
    // body rows.
    const std::size_t window = std::min(height_limit, kBodyWindow);
    std::vector<Row> body = scroll_content(dialog, width);
    if (body.size() > window) {
        l.scrollable = true;
        // The freed column holds the scrollbar. Only the body uses this narrower width; the footer
        // below keeps the full one.
        l.text_width = width > 0 ? width - 1 : 0;
        body = scroll_content(dialog, l.text_width);
    }
    l.content_rows = body.size();
    l.max_offset = body.size() > window ? body.size() - window : 0;
    // A stale scroll is clamped here, for instance after the window grew. With 14 body rows and a
    // window of 10, max_offset is 4, so a scroll of 9 becomes 4 and rows 4 to 13 are shown. The
    // dialog is const here, so draw stores the result.
    l.offset = std::min(dialog.scroll, l.max_offset);
    const std::size_t shown = std::min(window, body.size() - l.offset);
    for (std::size_t i = 0; i < shown; ++i) l.rows.push_back(std::move(body[l.offset + i]));
    // Marks the boundary in l.rows: indexes below it are body rows centred in text_width, the
    // others are footer rows centred in the full width.
    l.scroll_rows = shown;

    // A decoration has no source, so selecting across the rule copies nothing from it.
    const Row rule = Row::decoration({Span(repeat("─", width), border())});
    l.rows.push_back(rule);
    l.rows.push_back(Row::text({Span(dialog.title(), plain(theme::warning()).add(Modifier::BOLD))}));
    l.rows.push_back(rule);
    l.rows.emplace_back();
    auto repo = repo_line(dialog, width);
    // The blank row follows the folder only when no repository line does; otherwise the repository
    // sits directly below and brings its own blank row.
    append(l.rows, block(d.cwd, width, plain(theme::primary()), repo.empty()));
    append(l.rows, std::move(repo));
    l.rows.push_back(options_row(dialog));
    l.rows.emplace_back();
    l.rows.push_back(help_row());
    l.rows.emplace_back();
    append(l.rows, block("Setting will be saved in: " + d.settings_path, width, theme::muted_style(), false));
    return l;
}

}  // namespace qarv::ui::trust_folders_layout
