/*
 * Picks a look for one message entry by its role and returns the drawn result. Roles with a fixed
 * look append rows to a local LinkedLines through a push function here or in the user, status and
 * startup modules, and that list is returned as owned lines. Other roles, the assistant's among
 * them, go through markdown preparation, with or without the cache, and come back as a shared
 * prepared object. message_text supplies the joined text to both paths, and lines_beyond measures
 * an assistant's answer without drawing it.
 */
#include "ui/transcript/entry/message.hpp"

#include <memory>

#include "ui/markdown/cache.hpp"
#include "ui/markdown/measure.hpp"
#include "ui/markdown/text.hpp"
#include "ui/theme/theme.hpp"
#include "ui/transcript/entry/bordered.hpp"
#include "ui/transcript/entry/startup.hpp"
#include "ui/transcript/entry/status.hpp"
#include "ui/transcript/entry/user.hpp"
#include "common/clean.hpp"
#include "utils/text.hpp"

namespace qarv::ui::transcript::entry::message {

namespace {

using tui::Line;
using tui::Modifier;
using tui::Span;

// startup::push_whats_new and the user module spell out the same colour on their own, so a change
// here does not reach them.
constexpr tui::Color kAccent = tui::Color::rgb(255, 130, 5);

// An entry without a parsed state counts as finished.
bool in_progress(const ::qarv::transcript::TranscriptEntry& entry) { return entry.parsed && entry.parsed->in_progress(); }

}  // namespace

// Parts that are not text are skipped and leave no separator behind. The flag, not an empty `out`,
// decides on the "\n", so an empty first text part still counts: "" and "b" give "\nb".
std::string message_text(const server::types::MessageEntry& message) {
    std::string out;
    bool first = true;
    for (const auto& item : message.content) {
        const auto* text = std::get_if<server::types::MessageContent::Text>(&item.value);
        if (!text) continue;
        if (!first) out += '\n';
        out += text->text;
        first = false;
    }
    return out;
}

// The 3 cells taken off are the two of the gutter and the blank that closes each row, so width 80
// wraps the text at 77. The subtraction is unsigned: without the test a width of 2 would turn into
// a huge wrap width instead of 0.
void push_subagent_severity(LinkedLines& lines, std::string_view text, std::uint16_t width, tui::Color colour) {
    lines.push(Line());
    for (auto& row : utils::text::wrap_hard(text, width > 3 ? width - 3u : 0u)) {
        lines.push(Line(std::vector<Span>{Span("┃ ", tui::Style{}.with_fg(colour)),
                                          Span(std::move(row), theme::text(colour)), Span(" ")}));
    }
}

void push_command(LinkedLines& lines, std::string_view text) {
    lines.push(Line());
    lines.push(Line());
    while (text.starts_with('/')) text.remove_prefix(1);
    // "//compact" is drawn as "/ compact". unsplit turns line breaks into blanks, so a command of
    // several lines stays on one row.
    lines.push(Line(Span("/ " + status::unsplit(text), theme::text(kAccent).add(Modifier::BOLD))));
}

// The budget is shared between runs: with 2, the runs " " and " ok" become "" and "ok". An emptied
// run stays in the line.
void trim_left_padding(Line& line, std::size_t budget) {
    for (auto& span : line.spans) {
        if (budget == 0 || span.content.empty() || span.content.front() != ' ') return;
        const std::size_t blanks = span.content.find_first_not_of(' ');
        // A run made of blanks alone has no other character to find, so its whole length counts.
        const std::size_t count = blanks == std::string::npos ? span.content.size() : blanks;
        const std::size_t removed = std::min(count, budget);
        span.content.erase(0, removed);
        budget -= removed;
    }
}

// The rows are laid out two cells narrower than the entry, and up to two blanks at the left of
// each give way to the prefix. Leading blank rows are dropped first; a result with nothing but
// blank rows therefore draws nothing at all.
void push_command_result(LinkedLines& lines, std::string_view text, std::uint16_t width) {
    std::vector<Line> rows = markdown::command_result(text, width > 2 ? static_cast<std::uint16_t>(width - 2) : 0);
    std::size_t start = 0;
    while (start < rows.size() && markdown::text::is_blank(rows[start].spans)) ++start;
    // Counted after the skip, so that `i + 1 == count` marks the last row drawn and gives it the
    // closing prefix.
    const std::size_t count = rows.size() - start;
    for (std::size_t i = 0; i < count; ++i) {
        Line line = std::move(rows[start + i]);
        // Trimming has to come before the insert: it starts at the line's first run, which is the
        // prefix afterwards.
        trim_left_padding(line, 2);
        line.spans.insert(line.spans.begin(), Span(bordered::prefix(i + 1 == count)));
        lines.push(std::move(line));
    }
}

// "Error: " is joined on before wrapping, so it takes up room in the first row and shares the bold
// error style of the whole message.
void push_command_error(LinkedLines& lines, std::string_view text, std::uint16_t width) {
    // A message, not a terminal's output: a carriage return in it is a space.
    const std::string message = "Error: " + clean::clean_message(text);
    auto rows = utils::text::wrap_hard(message, bordered::body_width(width));
    const tui::Style style = theme::text(theme::error()).add(Modifier::BOLD);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        lines.push(Line(std::vector<Span>{Span(bordered::prefix(i + 1 == rows.size())), Span(std::move(rows[i]), style)}));
    }
}

std::optional<std::size_t> lines_beyond(const server::types::MessageEntry& message, std::uint16_t width,
                                        std::size_t need) {
    // The match is exact. Other roles get no measurement, even those that render falls back to
    // drawing as markdown.
    if (*message.role != "assistant") return std::nullopt;
    const auto* only = message.content.size() == 1
                           ? std::get_if<server::types::MessageContent::Text>(&message.content[0].value)
                           : nullptr;
    // A single text part is measured in place, without a joined copy. Both calls must keep the
    // options and the joining that render uses for uncached markdown, or the count would not fit
    // the lines drawn.
    if (only) return markdown::measure::lines_beyond(only->text, width, markdown::TRANSCRIPT_OPTIONS, need);
    return markdown::measure::lines_beyond(message_text(message), width, markdown::TRANSCRIPT_OPTIONS, need);
}

RenderedEntry render(const ::qarv::transcript::TranscriptEntry& entry, const server::types::MessageEntry& message,
                     std::uint16_t width, const RenderFlags& flags, markdown::cache::MarkdownCache* cache) {
    const std::string& role = *message.role;
    LinkedLines lines;
    if (role == "user") {
        // A prompt picked in the queue and one picked in the rewind list are highlighted alike.
        user::push_user(lines, message, width, user::UserView::of(entry, flags.queue_selected || flags.rewind_selected));
    } else if (role == "teleport_user") {
        // The default view has no id, no loop mark and no neighbours, so this prompt gets its
        // blank lines and closing rule, and embedded images get no link.
        user::push_user(lines, message, width, user::UserView{});
    } else if (role == "teleport_status" || role == "teleport_complete") {
        status::push_teleport_status(lines, message_text(message), role == "teleport_complete", in_progress(entry),
                                     flags.tick);
    } else if (role == "command") {
        push_command(lines, message_text(message));
    } else if (role == "command_result") {
        push_command_result(lines, message_text(message), width);
    } else if (role == "command_error") {
        push_command_error(lines, message_text(message), width);
    } else if (role == "warning") {
        startup::push_warning(lines, message_text(message), width);
    } else if (role == "whats_new") {
        startup::push_whats_new(lines, message_text(message), width, entry.after_history);
    } else if (role == "subagent_info") {
        push_subagent_severity(lines, message_text(message), width, theme::success());
    } else if (role == "subagent_error") {
        push_subagent_severity(lines, message_text(message), width, theme::error());
    } else if (role == "compact_status") {
        status::push_compact_status(lines, message_text(message), in_progress(entry), flags.tick);
    } else if (role == "custom_tools_deprecation") {
        startup::push_guttered(lines, message_text(message), width, theme::warning());
    } else {
        // Every role not named above ends here, unknown ones included.
        std::shared_ptr<const PreparedMarkdown> prepared;
        if (cache) {
            // A message of one text part (a streamed answer) is read where it is, not copied.
            const auto* only = message.content.size() == 1
                                   ? std::get_if<server::types::MessageContent::Text>(&message.content[0].value)
                                   : nullptr;
            // Kept in a named local because the cache call receives a view into it; the string has
            // to outlive that call.
            const std::string joined = only ? std::string() : message_text(message);
            prepared = cache->prepare_text(entry.index, entry.revision, width, theme::registry::active_index(),
                                           only ? std::string_view(only->text) : std::string_view(joined),
                                           in_progress(entry));
        } else {
            // Without a cache the text is joined and the markdown prepared anew on each call.
            prepared = std::make_shared<const PreparedMarkdown>(
                markdown::prepare(message_text(message), width, markdown::TRANSCRIPT_OPTIONS, false));
        }
        // The result travels as a shared pointer to const data, so handing it over copies no
        // lines. `lines` stays empty on this path.
        return RenderedEntry::borrowed(std::move(prepared), role == "assistant");
    }
    return RenderedEntry::owned(std::move(lines));
}

}  // namespace qarv::ui::transcript::entry::message
