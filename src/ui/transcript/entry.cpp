/*
 * Turns one transcript entry into lines for a given width. render serves prompts through the store
 * of kept rows when the flags carry one; everything else goes to render_entry, which obtains the
 * full parse and lets render_parsed choose a renderer by the entry's kind. The result either owns
 * its lines or shares a prepared block, and RenderedEntry answers for both. Group headers, gaps
 * and the queue header are added here, so an entry's rows also depend on its neighbours.
 */
#include "ui/transcript/entry.hpp"

#include "ui/highlight.hpp"
#include "ui/markdown/cache.hpp"
#include "ui/pulse.hpp"
#include "ui/theme/theme.hpp"
#include "ui/transcript/entry/bordered.hpp"
#include "ui/transcript/entry/effect.hpp"
#include "ui/transcript/entry/message.hpp"
#include "ui/transcript/entry/notice.hpp"
#include "ui/transcript/entry/status.hpp"
#include "ui/transcript/entry/user.hpp"
#include "ui/transcript/viewport.hpp"

namespace qarv::ui::transcript::entry {

namespace {

using tui::Line;
using tui::Modifier;
using tui::Span;

// The empty line before an ungrouped reasoning or tool-call entry.
void push_group_gap(LinkedLines& lines) { lines.push(Line()); }

// What a prompt's rows are kept under; none for every other entry.
std::optional<user_rows::Key> prompt_key(const ::qarv::transcript::TranscriptEntry& view, std::uint16_t width,
                                         const RenderFlags& flags) {
    const auto* message = view.parsed ? std::get_if<server::types::MessageEntry>(&view.parsed->value) : nullptr;
    if (!message) return std::nullopt;
    const bool teleport = *message->role == "teleport_user";
    if (!teleport && *message->role != "user") return std::nullopt;
    // Whatever can change a prompt's rows has to be part of the key, or rows kept for another
    // state would be shown. A pending prompt that follows another user prompt sets bits 0 and 2,
    // which makes 5. The two kinds of selection share bit 1, so they must look the same.
    std::uint32_t bits = 0;
    const auto set = [&](bool on, unsigned bit) { bits |= on ? 1u << bit : 0u; };
    // A "teleport_user" prompt is drawn without the view's flags.
    if (!teleport) {
        set(view.pending, 0);
        set(flags.queue_selected || flags.rewind_selected, 1);
        set(view.follows_user, 2);
        set(view.followed_by_user, 3);
    }
    set(view.starts_pending_run, 4);
    set(view.starts_pending_run && flags.queue_paused, 5);
    // The theme is included because the kept lines carry their colours.
    return user_rows::Key{view.index, view.revision, width, theme::registry::active_index(), bits};
}

RenderedEntry render_entry(const ::qarv::transcript::TranscriptEntry& view, std::uint16_t width,
                           const RenderFlags& flags, markdown::cache::MarkdownCache* cache);

}  // namespace

// For lines built just for this entry: they are moved in, and no prepared block is set, which is
// how the other methods tell the two forms apart.
RenderedEntry RenderedEntry::owned(LinkedLines lines) {
    RenderedEntry r;
    r.lines_ = std::move(lines);
    return r;
}

// Shares the block, so it stays alive while this entry holds it. A null block leaves an empty
// entry that owns its lines and has no table cells.
RenderedEntry RenderedEntry::borrowed(std::shared_ptr<const PreparedMarkdown> prepared, bool assistant) {
    RenderedEntry r;
    r.prepared_ = std::move(prepared);
    r.assistant_ = assistant && r.prepared_ != nullptr;
    return r;
}

// A prepared block carries its answer from when it was prepared and the argument is then ignored,
// so ask with that same width.
bool RenderedEntry::prewrapped(std::uint16_t width) const {
    return prepared_ ? prepared_->fits_width : viewport::fits(lines_.lines(), width);
}

// The pointer leads into the shared block and is good only until prepend is called or the entry
// goes away.
const std::vector<markdown::TableCell>* RenderedEntry::table_cells() const {
    return prepared_ && assistant_ ? &prepared_->cells : nullptr;
}

// A shared block is const and may have other holders, so its lines are copied; only owned lines
// can be moved out.
LinkedLines RenderedEntry::take_lines() && {
    if (prepared_) return prepared_->lines;
    return std::move(lines_);
}

// Switches a shared entry to owned lines, because the block must not be altered. Its table cells
// and its width answer go with it, since a header in front shifts the rows they were made for.
void RenderedEntry::prepend(LinkedLines header) {
    if (prepared_) {
        lines_ = prepared_->lines;
        prepared_.reset();
        assistant_ = false;
    }
    header.append(lines_);
    lines_ = std::move(header);
}

// The glyph goes by priority: in progress beats local, and local beats the expand marker. The text
// is indented by two blanks to sit under the title, which follows the glyph and one blank.
void push_reasoning(LinkedLines& lines, const server::types::ReasoningEntry& reasoning, bool in_progress, bool local,
                    bool expanded, std::uint64_t tick) {
    const tui::Style muted = theme::muted_style();
    std::string glyph(in_progress ? pulse::glyph(tick) : local ? std::string_view("■") : expand_marker(expanded));
    glyph += ' ';
    lines.push(Line(std::vector<Span>{Span(std::move(glyph), muted), Span(in_progress ? "Thinking" : "Thought", muted)}));
    if (!expanded) return;
    for (const auto& l : tui::Text::raw(reasoning.text).lines) lines.push(Line(Span("  " + l.text(), muted)));
}

void push_interrupt(LinkedLines& lines) {
    lines.push(Line(std::vector<Span>{Span("  ⎣ ", theme::text(theme::foreground())),
                                      Span("Interrupted · What should Qarv do instead?", theme::text(theme::warning()))}));
}

// For a prompt, the callback draws the rows and gives them up to the store, and the entry returned
// shares what the store hands back. The final false means that prompts offer no table cells.
RenderedEntry render(const ::qarv::transcript::TranscriptEntry& view, std::uint16_t width, const RenderFlags& flags,
                     markdown::cache::MarkdownCache* cache) {
    if (flags.user_rows) {
        if (const auto key = prompt_key(view, width, flags)) {
            return RenderedEntry::borrowed(
                flags.user_rows->rows(*key, flags.user_rows_use,
                                      [&] { return render_entry(view, width, flags, cache).take_lines(); }),
                false);
        }
    }
    return render_entry(view, width, flags, cache);
}

// Empty means there is no quick answer and the caller has to measure the entry itself. That holds
// for entries without a parse, those in progress and those that are not messages.
std::optional<std::size_t> rows_beyond(const ::qarv::transcript::TranscriptEntry& view, std::uint16_t width,
                                       std::size_t need) {
    if (!view.parsed || view.parsed->in_progress()) return std::nullopt;
    return ::qarv::transcript::with_full_parse(view, [&](const server::types::HistoryEntry& parsed) {
        const auto* message = std::get_if<server::types::MessageEntry>(&parsed.value);
        // The type is spelled out because all returns of the lambda must agree for it to be
        // deduced.
        if (!message) return std::optional<std::size_t>();
        // Plain: the rows do not depend on colours. A queue header in front would only add rows.
        const highlight::PlainOnly plain;
        return message::lines_beyond(*message, width, need);
    });
}

namespace {

// Messages are finished first and take no part in grouping. The other kinds build a body, which
// then gets the group's header and prefix if there is a group.
RenderedEntry render_parsed(const ::qarv::transcript::TranscriptEntry& view, const server::types::HistoryEntry& parsed,
                            std::uint16_t width, const RenderFlags& flags, markdown::cache::MarkdownCache* cache) {
    if (const auto* message = std::get_if<server::types::MessageEntry>(&parsed.value)) {
        RenderedEntry r = message::render(view, *message, width, flags, cache);
        // Only the prompt that starts a pending run carries the header. Adding it makes the entry
        // own its lines.
        if (view.starts_pending_run) {
            LinkedLines header;
            user::push_queue_header(header, flags.queue_paused, width);
            r.prepend(std::move(header));
        }
        return r;
    }

    LinkedLines lines;
    const auto& group = view.group;
    // The first entry draws the header on behalf of the whole group, even while the group is
    // collapsed.
    if (group && group->first) {
        lines.push(Line());
        bordered::push_group_header(lines, *group, flags.group_expanded, !group->settled, flags.tick);
    }
    // In a collapsed group the first entry is just the blank line and the header, and the others
    // have no rows at all.
    if (group && !flags.group_expanded) return RenderedEntry::owned(std::move(lines));

    const bool grouped = group.has_value();
    // Holds back 4 columns for the prefix added further down: 80 becomes 76, and a width of 4 or
    // less becomes 0 instead of wrapping.
    const std::uint16_t body_width = grouped ? static_cast<std::uint16_t>(width > 4 ? width - 4 : 0) : width;
    const bool in_progress = parsed.in_progress();
    LinkedLines body;
    if (const auto* reasoning = std::get_if<server::types::ReasoningEntry>(&parsed.value)) {
        if (!grouped) push_group_gap(body);
        push_reasoning(body, *reasoning, in_progress, view.local, flags.expanded, flags.tick);
    } else if (const auto* call = std::get_if<server::types::Box<server::effect::EffectEntry>>(&parsed.value)) {
        if (!grouped) push_group_gap(body);
        effect::EffectContext ctx;
        if (view.subagent_text) ctx.subagent_text = std::string(*view.subagent_text);
        ctx.index = view.index;
        ctx.revision = view.revision;
        ctx.in_progress = in_progress;
        ctx.local = view.local;
        ctx.expanded = flags.expanded;
        ctx.grouped = grouped;
        std::optional<std::string> appended;
        if (view.appended_output) appended = std::string(*view.appended_output);
        effect::push_effect(body, **call, ctx, appended, flags.tick, body_width, cache);
    } else if (const auto* notice = std::get_if<server::types::NoticeEntry>(&parsed.value)) {
        notice::push_notice(body, *notice, body_width, view.local, grouped);
    } else if (const auto* checkpoint = std::get_if<server::types::CheckpointEntry>(&parsed.value)) {
        // Other checkpoints leave the body empty, so outside a group they take up no rows.
        if (view.local) status::push_checkpoint(body, *checkpoint);
    } else if (std::holds_alternative<server::types::InterruptEntry>(parsed.value)) {
        push_interrupt(body);
    }
    // Runs once the body is complete, so that lines from every kind of entry get the prefix; the
    // last entry of a group is told apart.
    if (grouped) bordered::prefix_group_body(body, group->last);
    // Without a group header the body is the whole entry: moved, not copied
    // (an open tool call can hold tens of thousands of lines).
    if (lines.len() == 0) return RenderedEntry::owned(std::move(body));
    lines.append(body);
    return RenderedEntry::owned(std::move(lines));
}

// The parse is passed to the callback by reference, so all drawing from it is done inside.
RenderedEntry render_entry(const ::qarv::transcript::TranscriptEntry& view, std::uint16_t width,
                           const RenderFlags& flags, markdown::cache::MarkdownCache* cache) {
    return ::qarv::transcript::with_full_parse(view, [&](const server::types::HistoryEntry& parsed) {
        return render_parsed(view, parsed, width, flags, cache);
    });
}

}  // namespace

}  // namespace qarv::ui::transcript::entry
