#include "ui/transcript/entry/effect.hpp"

#include <atomic>

#include "tui/unicode.hpp"
#include "ui/pulse.hpp"
#include "ui/markdown/cache.hpp"
#include "ui/theme/theme.hpp"
#include "ui/transcript/diff.hpp"
#include "ui/transcript/entry.hpp"
#include "ui/transcript/entry/effect_body.hpp"
#include "common/clean.hpp"
#include "common/text.hpp"
#include "utils/text.hpp"

namespace qarv::ui::transcript::entry::effect {

namespace {

using server::effect_output::text_lines;
using tui::Modifier;
using tui::Span;
using tui::Style;
using clean::clean_output;

// The dim rule of the theme applied to a style: DIM added on the ANSI themes,
// removed on the RGB themes (which dim by blending colours instead).
Style dimmed(const Style& s) { return theme::is_ansi() ? s.add(Modifier::DIM) : s.remove(Modifier::DIM); }

// Derived once per draw by flags_of. settled_open and leaf are never both set: the first needs a
// finished entry that is not collapsible, the second a running or collapsible one.
struct Flags {
    bool settled_open = false;
    bool has_body = false;
    bool open = false;
    bool leaf = false;
    bool highlight = false;
    bool muted = false;
};

// Cleaning keeps line feeds, so text holding one is never empty once cleaned;
// only a single line needs cleaning to tell.
bool appended_has_text(const std::optional<std::string>& appended) {
    if (!appended) return false;
    return appended->find('\n') != std::string::npos || !clean_output(*appended).empty();
}

Flags flags_of(const EffectEntry& entry, const EffectContext& ctx, const std::optional<std::string>& appended) {
    Flags f;
    f.settled_open = !ctx.in_progress && !entry.is_collapsible();
    f.has_body = entry.has_body() || appended_has_text(appended);
    // Being expanded opens an entry only if it has something to show, while a finished entry that
    // is not collapsible is open even with no body. A collapsible entry without a body therefore
    // stays closed when its id is in the expanded set, and is drawn as a leaf.
    f.open = f.settled_open || (ctx.expanded && f.has_body);
    f.leaf = !f.has_body && (ctx.in_progress || entry.is_collapsible());
    // Whatever is not highlighted gets its verb and message dimmed, so closed entries recede
    // behind open ones and behind calls that run locally.
    f.highlight = f.open || (ctx.in_progress && ctx.local);
    f.muted = entry.is_muted();
    return f;
}

struct Glyph {
    std::string_view text;
    Style style;
};

// The branches are ordered by precedence: both running cases come first, so status, muting and
// success decide the glyph only once the call has finished.
Glyph glyph_of(const EffectEntry& entry, const EffectContext& ctx, const Flags& f, std::uint64_t tick) {
    const std::string_view expand = expand_marker(ctx.expanded);
    // The outcome symbol passed in is shown only on settled open entries, which cannot be folded.
    // Others show whether they can be opened: a square for a leaf, else the expand marker. A
    // failed entry is thus a cross when it is always open, but a closed marker when it is
    // collapsible and folded.
    auto marker = [&](std::string_view g) { return f.settled_open ? g : f.leaf ? std::string_view("▪") : expand; };
    const bool failed = entry.status() == "failed";
    std::string_view text;
    tui::Color colour;
    if (ctx.in_progress && ctx.local) {
        text = "✕";
        colour = theme::error();
    } else if (ctx.in_progress) {
        text = pulse::glyph(tick);
        colour = theme::foreground();
    } else if (failed) {
        text = marker("✕");
        colour = theme::foreground();
    } else if (f.muted) {
        text = marker("□");
        colour = theme::muted();
    } else if (!entry.success()) {
        text = marker("✕");
        colour = theme::error();
    } else {
        const bool question = entry.kind() == "user_question";
        text = question ? expand : f.leaf ? std::string_view("▪") : expand;
        colour = theme::success();
    }
    Style style;
    // A running leaf is left out here so that its pulse or cross keeps the colour chosen above; a
    // muted entry loses its colour even while running.
    if ((f.leaf && !ctx.in_progress) || f.muted) {
        style = theme::muted_style();
    } else if (failed) {
        style = dimmed(Style{}.with_fg(colour));
    } else {
        style = Style{}.with_fg(colour).remove(Modifier::DIM);
    }
    return Glyph{text, style};
}

std::vector<BodyLine> plain_body(const std::optional<std::string>& appended) {
    if (!appended) return {};
    return server::effect_output::plain_lines(text_lines(clean_output(*appended)));
}

// Shared by the whole process. Relaxed order is enough because it is a bare tally and no other
// data is published through it.
std::atomic<std::uint64_t> g_results_built{0};

// Draws the result part of an open entry. The body is formatted only here, and
// with a cache only on a miss: the part is kept per (index, revision, width,
// theme), so an unchanged entry is not formatted again on redraw.
void append_result(LinkedLines& lines, const EffectEntry& entry, const EffectContext& ctx,
                   const std::optional<std::string>& appended, std::uint16_t width,
                   markdown::cache::MarkdownCache* cache) {
    auto build = [&](LinkedLines& out) {
        g_results_built.fetch_add(1, std::memory_order_relaxed);
        auto body = entry.body();
        // The appended output stands in only when the entry has no formatted body of its own; the
        // two are never joined.
        if (body.empty()) body = plain_body(appended);
        push_result(out, entry, body, width);
    };
    if (!cache) {
        build(lines);
        return;
    }
    // The part is drawn into a buffer of its own, because the kept lines must not include the
    // header that the caller has already pushed. Neither the appended text nor the expanded state
    // is in the key, so a change to the appended text shows up only together with a new revision.
    const auto prepared = cache->prepare_lines(ctx.index, ctx.revision, width, theme::registry::active_index(), [&] {
        LinkedLines fresh;
        build(fresh);
        return fresh;
    });
    lines.append(prepared->lines);
}

}  // namespace

std::uint64_t results_built() { return g_results_built.load(std::memory_order_relaxed); }

std::vector<std::string> header_message(std::string_view message, std::uint16_t width, std::size_t used,
                                        bool in_progress, bool open) {
    // Both operands are unsigned, so a header already wider than the entry must give 0 rather than
    // a huge room. Width 80 with 9 columns used leaves 71.
    const std::size_t room = width > used ? width - used : 0;
    if (in_progress) return text_lines(message);
    if (open) {
        std::vector<std::string> rows;
        // Tabs become spaces before wrapping, so that the break is measured on the text that will
        // be drawn.
        for (const auto& line : text_lines(utils::text::multi_line(message))) {
            for (auto& r : utils::text::wrap_hard(utils::text::tabs_as_spaces(line), room)) rows.push_back(std::move(r));
        }
        return rows;
    }
    return {utils::text::ellipsize(qarv::text::single_line(message), room)};
}

void push_effect(LinkedLines& lines, const EffectEntry& entry, const EffectContext& ctx,
                 const std::optional<std::string>& appended, std::uint64_t tick, std::uint16_t width,
                 markdown::cache::MarkdownCache* cache) {
    // Header texts carry tool arguments: cleaned so that no escape sequence keeps
    // its visible tail once the cell writer drops the ESC. Line feeds stay.
    const auto summary = entry.summary();
    const std::string verb = clean_output(summary.verb);
    const std::string message = clean_output(summary.message);
    const std::string suffix = clean_output(summary.suffix);

    // The flags are taken from the entry and its context alone, never from the tick, which reaches
    // only the glyph. This keeps the line count steady between animation frames.
    const Flags f = flags_of(entry, ctx, appended);
    const Glyph glyph = glyph_of(entry, ctx, f, tick);
    const tui::Color verb_colour = f.settled_open ? theme::primary() : theme::effect_verb();
    const tui::Color message_colour = f.settled_open ? theme::foreground() : theme::effect_message();

    std::vector<Span> header{Span(std::string(glyph.text), glyph.style)};
    if (!verb.empty()) {
        Style s = Style{}.with_fg(verb_colour).add(Modifier::BOLD).remove(Modifier::DIM);
        if (!f.highlight) s = dimmed(s);
        header.emplace_back(" ");
        header.emplace_back(verb, s);
    }
    std::vector<std::string> continuation;
    std::size_t used = 0;
    Style message_style = Style{}.with_fg(message_colour).remove(Modifier::DIM);
    if (!f.highlight) message_style = dimmed(message_style);
    if (!message.empty()) {
        header.emplace_back(" ");
        // Sums everything in front of the message, including the space just added. A one-column
        // glyph and the verb "Read" give 1 + 1 + 4 + 1 = 7, so the message starts in column 7 and
        // its further rows are indented by 7 spaces to line up with it.
        for (const auto& s : header) used += static_cast<std::size_t>(tui::display_width(s.content));
        auto rows = header_message(message, width, used, ctx.in_progress, f.open);
        header.emplace_back(rows.empty() ? std::string() : rows.front(), message_style);
        for (std::size_t i = 1; i < rows.size(); ++i) continuation.push_back(std::move(rows[i]));
    }
    if (!suffix.empty()) {
        header.emplace_back(" ");
        header.emplace_back(suffix, theme::muted_style());
    }
    lines.push(tui::Line(std::move(header)));
    for (auto& row : continuation) {
        lines.push(tui::Line(std::vector<Span>{Span(std::string(used, ' ')), Span(std::move(row), message_style)}));
    }

    if (ctx.in_progress && !ctx.local) {
        const std::string text = clean_output(ctx.subagent_text.value_or(""));
        // Tested after cleaning, so a notification that cleans to nothing does not leave a lone
        // arrow row. The arrow is added before splitting and so marks the first line only.
        if (!text.empty()) {
            for (const auto& line : text_lines("→ " + text)) {
                lines.push(tui::Line(std::vector<Span>{Span("  "), Span(utils::text::expand_tabs(line), theme::muted_style())}));
            }
        }
    }

    if (f.open) append_result(lines, entry, ctx, appended, width, cache);
}

void push_result(LinkedLines& lines, const EffectEntry& entry, const std::vector<BodyLine>& body, std::uint16_t width) {
    if (auto edit = entry.file_edit_output()) {
        const auto occurrences = diff::occurrences(*edit);
        const auto rows = diff::render_edit_diff(occurrences, diff::language(edit->file));
        effect_body::push_edit_diff(lines, rows, width, entry.result_warnings());
        return;
    }
    if (auto todos = entry.todo_rows()) {
        effect_body::push_todo_body(lines, *todos, width);
        return;
    }
    // File contents are drawn in the plain code colour and other output muted. This style is the
    // fallback for rows that the highlighter does not colour.
    const auto kind = entry.kind();
    const Style body_style = kind == "file_read" || kind == "file_write"
                                 ? Style{}.with_fg(theme::code_plain()).remove(Modifier::DIM)
                                 : theme::muted_style();
    std::string language;
    if (auto path = entry.file_write_path()) {
        language = diff::language(*path);
    } else if (auto read = entry.file_read_path()) {
        language = diff::language(*read);
    }
    effect_body::push_effect_body(lines, body, width, body_style, language, entry.result_warnings());
}

std::optional<std::uint16_t> diff_gutter(const EffectEntry& entry, bool in_progress, bool expanded) {
    // The same test as settled_open in flags_of; the two have to change together, or the gutter
    // reported here stops matching what is drawn.
    const bool settled_open = !in_progress && !entry.is_collapsible();
    if (!expanded && !settled_open) return std::nullopt;
    auto edit = entry.file_edit_output();
    if (!edit) return std::nullopt;
    return diff::gutter_width(diff::occurrences(*edit));
}

}  // namespace qarv::ui::transcript::entry::effect
