/*
 * Draws a user prompt from its message and a UserView, which carries the entry's state and its
 * place among neighbouring prompts. push_user collapses marked pastes, splits the result into
 * logical lines, styles and wraps each one behind the glyph, then adds image rows, the loop mark
 * and the closing rule. Blank lines above and the rule below depend on the neighbours, so
 * consecutive prompts form one block. The queue header and the separator are also available on
 * their own.
 */
#include "ui/transcript/entry/user.hpp"

#include <cstdlib>

#include "composer/collapsed_pastes.hpp"
#include "transcript/image_labels.hpp"
#include "composer/inline_images.hpp"
#include "composer/paste_path.hpp"
#include "tui/unicode.hpp"
#include "ui/markdown/text.hpp"
#include "ui/theme/theme.hpp"
#include "ui/transcript/entry/message.hpp"
#include "utils/datetime.hpp"
#include "utils/text.hpp"

namespace qarv::ui::transcript::entry::user {

namespace {

using markdown::Row;
using markdown::links::Kind;
using tui::Line;
using tui::Modifier;
using tui::Span;
using tui::Style;

constexpr tui::Color kAccent = tui::Color::rgb(255, 130, 5);

// Worked out once per prompt. `pasted` differs from `plain` in colour alone, and `fill` paints the
// blanks that extend a highlighted row.
struct Styles {
    Style glyph;
    Style plain;
    Style pasted;
    Style fill;
};

Styles styles_of(const UserView& v) {
    Styles s;
    // Pending decides the glyph's modifier even when the prompt is highlighted, whereas for the
    // text below highlighting wins over pending.
    s.glyph = theme::text(v.fired_loop ? theme::primary() : kAccent).add(v.pending ? Modifier::ITALIC : Modifier::BOLD);
    const Modifier text_mods = v.highlighted ? Modifier::BOLD | Modifier::REVERSED
                               : v.pending   ? Modifier::ITALIC
                                             : Modifier::BOLD;
    s.plain = theme::text(theme::foreground()).add(text_mods);
    s.pasted = theme::text(theme::text_primary()).add(text_mods);
    s.fill = theme::text(theme::foreground()).add(Modifier::BOLD | Modifier::REVERSED);
    return s;
}

// Gives each decoded character the same style and link, so both survive when the row is wrapped
// later.
void append_chars(Row& row, std::string_view text, const Style& style, std::optional<std::size_t> link = {}) {
    for (char32_t c : markdown::text::decode(text)) row.push_back({c, style, link});
}

// The logical lines of a text as [start, end) byte ranges: split at "\n", a
// "\r" before it dropped, no line after a final "\n".
std::vector<std::pair<std::size_t, std::size_t>> logical_lines(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            out.emplace_back(start, text.size());
            break;
        }
        // "a\r\nb" gives [0, 1) and [3, 4). The test `end > start` keeps an empty line from
        // looking at the character before its own start.
        const std::size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
        out.emplace_back(start, stop);
        start = end + 1;
    }
    return out;
}

// Names can be matched to images by position, so a list is accepted when it has exactly `n`
// entries. With 2 images and 3 labels the path mentions are tried next; if their number is wrong
// too, the empty result leaves the aliases in use.
std::vector<std::string> resumed_image_names(std::string_view text, std::size_t n) {
    auto labels = image_labels::label_texts(text);
    if (labels.size() == n) return labels;
    auto mentions = paste_path::image_mentions_in(text);
    if (mentions.size() == n) return mentions;
    return {};
}

void push_fired_loop(LinkedLines& lines, const ::qarv::transcript::FiredLoop& mark) {
    Line line(std::vector<Span>{Span("  └ loop ", theme::muted_style()), Span(mark.loop_id, theme::text(theme::primary()))});
    if (mark.fired_at) {
        // Scaled by 1000 for the formatter, so 5 becomes 5000. A value too large to scale is held
        // at the maximum instead of overflowing.
        const std::uint64_t ms = *mark.fired_at > UINT64_MAX / 1000 ? UINT64_MAX : *mark.fired_at * 1000;
        line.spans.emplace_back(" - ", theme::muted_style());
        line.spans.emplace_back(utils::datetime::format_local(ms), theme::dim(theme::foreground()));
    }
    lines.push(std::move(line));
}

}  // namespace

// Highlighting comes from the caller because it depends on the current selection, not on the
// entry.
UserView UserView::of(const ::qarv::transcript::TranscriptEntry& entry, bool highlighted) {
    UserView v;
    v.id = std::string(entry.id);
    v.fired_loop = entry.fired_loop;
    v.pending = entry.pending;
    v.highlighted = highlighted;
    v.follows_user = entry.follows_user;
    v.followed_by_user = entry.followed_by_user;
    return v;
}

// With HOME set to "/home/dev/", "/home/dev/a.png" is shown as "~/a.png" and "/home/dev" as "~".
// Names that are not absolute paths, or an unset or empty HOME, leave the sanitised name as it is.
std::string alias_label(const std::string& name) {
    std::string shown = tui::sanitize_utf8(name);
    if (shown.empty() || shown.front() != '/') return shown;
    const char* home_env = std::getenv("HOME");
    if (!home_env || !*home_env) return shown;
    std::string home = home_env;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (shown == home) return "~";
    // The character after the home part must be a slash, or "/home/device/a.png" would be
    // shortened as well. The index is in range because an equal path has already returned.
    if (home != "/" && shown.starts_with(home) && shown[home.size()] == '/') return "~" + shown.substr(home.size());
    return shown;
}

void push_separator(LinkedLines& lines, std::uint16_t width) {
    std::string rule;
    // The rule character takes several bytes, so it is appended once per cell. A width of 0 still
    // draws one.
    for (std::uint16_t i = 0; i < std::max<std::uint16_t>(width, 1); ++i) rule += "─";
    lines.push(Line(Span(std::move(rule), theme::muted_style())));
}

void push_queue_header(LinkedLines& lines, bool paused, std::uint16_t width) {
    lines.push(Line());
    const Style accent = theme::text(kAccent).add(Modifier::BOLD | Modifier::ITALIC);
    // A paused queue also tells how to send it, with the key name in the primary colour to stand
    // out from the accent.
    if (paused) {
        lines.push(Line(std::vector<Span>{Span("» Queued — press ", accent),
                                          Span("Enter", theme::text(theme::primary()).add(Modifier::BOLD | Modifier::ITALIC)),
                                          Span(" to send, type to add", accent)}));
    } else {
        lines.push(Line(Span("» Queued", accent)));
    }
    push_separator(lines, width);
}

void push_user(LinkedLines& lines, const server::types::MessageEntry& message, std::uint16_t width,
               const UserView& view) {
    // A pending prompt, or one right after another user message, gets no gap above it. The rule at
    // the end of this function mirrors this with `followed_by_user`.
    if (!view.pending && !view.follows_user) {
        lines.push(Line());
        lines.push(Line());
    }
    const std::string glyph = message.role == "teleport_user" ? "& " : "> ";
    // Two cells go to the glyph, or to the blanks that replace it on later rows.
    const std::uint16_t body = width > 2 ? static_cast<std::uint16_t>(width - 2) : 0;
    const Styles st = styles_of(view);
    const std::string text = message::message_text(message);
    const auto collapsed = collapsed_pastes::collapse_marked(text, message.user_display_content.to_optional());
    const auto ranges = logical_lines(collapsed.text);
    // An empty text has no logical lines, so a message holding just images draws no glyph row.
    for (std::size_t n = 0; n < ranges.size(); ++n) {
        std::string acc;
        Row chars;
        // The ranges index the collapsed text. The line's start offset goes along to segments
        // because the label ranges count from the start of that whole text.
        const std::string_view line = std::string_view(collapsed.text).substr(ranges[n].first, ranges[n].second - ranges[n].first);
        for (const auto& seg : collapsed_pastes::segments(line, ranges[n].first, collapsed.label_ranges)) {
            // Tabs are expanded over the line so far, not per segment, because their stops count
            // from the start of the line. For "ab" followed by "\tc", the tab is measured from
            // column 2; then the part already emitted is cut off again.
            std::string expanded = utils::text::expand_tabs(acc + std::string(seg.text));
            // substr throws when it starts past the end, so the start is capped in case the
            // expansion comes out shorter than `acc`.
            append_chars(chars, std::string_view(expanded).substr(std::min(acc.size(), expanded.size())),
                         seg.pasted ? st.pasted : st.plain);
            acc = std::move(expanded);
        }
        const auto rows = markdown::text::wrap_chars(chars, body);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            Row row = rows[r];
            // Each wrapped row is padded to the body width, so the highlight forms an even block:
            // a row of 10 cells in a body of 78 gets 68 blanks.
            if (view.highlighted && !view.pending) {
                const std::size_t w = markdown::text::cell_width(row);
                for (std::size_t k = w; k < body; ++k) row.push_back({U' ', st.fill, std::nullopt});
            }
            lines.push_row({Span(n == 0 && r == 0 ? glyph : std::string("  "), st.glyph)}, row);
        }
    }

    // These point into `message.content`, which must stay unchanged while they are in use.
    std::vector<const server::images::ImageAttachment*> images;
    for (const auto& item : message.content) {
        if (const auto* img = std::get_if<server::types::MessageContent::Image>(&item.value))
            images.push_back(&*img->attachment);
    }
    // Searched in the full text, not the collapsed one. The list is either empty or as long as
    // `images`, which is what makes `labels[i]` below valid.
    const auto labels = images.empty() ? std::vector<std::string>{} : resumed_image_names(text, images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto& a = *images[i];
        // The generic alias "image" gives way to a name recovered from the text; a more specific
        // alias is kept.
        const std::string name = alias_label(a.alias == "image" && !labels.empty() ? labels[i] : a.alias);
        // When a loop mark follows, that row carries the closing branch instead.
        const bool last = i + 1 == images.size() && !view.fired_loop;
        std::optional<std::size_t> link;
        // A file image without a URL stays unlinked and does not fall through to the image link.
        if (std::holds_alternative<server::images::ImageSource::File>(a.source.value)) {
            if (auto url = a.file_url()) link = lines.link(*url, Kind::File);
        } else if (!view.id.empty()) {
            // The target is made of the entry's id and the position among the images, not among
            // all content items. An empty id therefore gives no link.
            link = lines.link(inline_images::target(view.id, i), Kind::Image);
        }
        Row row;
        append_chars(row, last ? "  └ attached image: " : "  ┝ attached image: ", theme::muted_style());
        if (link) {
            append_chars(row, name, theme::dim(theme::success()).add(Modifier::UNDERLINED), link);
        } else {
            append_chars(row, name, theme::muted_style());
        }
        // Wrapped at the full width, since the branch text is already part of the row.
        for (const auto& wrapped : markdown::text::wrap_chars(row, width)) lines.push_row({}, wrapped);
    }
    if (view.fired_loop) push_fired_loop(lines, *view.fired_loop);
    // Within a run of user messages the rule comes after the last one, and pending prompts get
    // none.
    if (!view.pending && !view.followed_by_user) push_separator(lines, width);
}

}  // namespace qarv::ui::transcript::entry::user
