/*
 * Replaces pasted file paths in the composer with image labels or "@" mentions. insert_images does
 * so at once for known images. For the rest, request_probe starts spawn_job, which checks the
 * candidates on a thread pool and delivers an event, and apply_probed takes the outcome. The user
 * may have edited the text in the meantime, so apply_probed looks for the pasted segment again
 * before changing anything.
 */
#include "composer/paste_files.hpp"

#include <exception>

#include "common/text.hpp"
#include "composer/chat_input.hpp"
#include "composer/completion_manager.hpp"
#include "rt/deliver.hpp"
#include "composer/edit_history.hpp"
#include "event_loop/app.hpp"
#include "rt/blocking.hpp"
#include "rt/spawn.hpp"
#include "subagents/subagents.hpp"
#include "composer/paste_image.hpp"
#include "event_loop/view.hpp"

namespace qarv::paste_files {

namespace {

constexpr std::size_t kPoolThreads = 2;

bool space_at(std::string_view text, std::size_t i) {
    return i < text.size() && text::leading_space_len(text.substr(i)) != 0;
}

bool space_before(std::string_view text, std::size_t i) {
    return i > 0 && text::trailing_space_len(text.substr(0, i)) != 0;
}

// Exactly one space between tokens; add_mentions counts on that to find each token again.
std::string join(const std::vector<std::string>& tokens) {
    std::string out;
    for (const auto& t : tokens) {
        if (!out.empty()) out += ' ';
        out += t;
    }
    return out;
}

}  // namespace

void insert_images(chat_input::ChatInput& c, const std::vector<std::string>& paths, std::uint64_t floor) {
    c.widen_selection();
    // Taken after the selection is widened and before the insertion, so it marks where the text
    // starts to differ. The labels are marked from the start the insertion returns instead.
    const std::size_t edit_start = c.selection_anchor ? std::min(*c.selection_anchor, c.cursor) : c.cursor;
    std::vector<std::string> labels;
    labels.reserve(paths.size());
    for (const auto& p : paths) labels.push_back(c.images.register_image(p, floor));
    const auto [start, end] = paste_image::insert_image_token(c.text, c.cursor, c.selection_anchor, join(labels));
    (void)end;
    c.sync_mentions_at(edit_start);
    add_mentions(c, start, labels);
}

void request_probe(app::App& app, std::size_t start, std::string segment, std::vector<std::string> candidates) {
    auto& s = *app.pasted_images;
    // Without a sender, a free slot or an executor no probe starts, and the pasted text simply
    // stays.
    if (!s.sender || !s.has_slot() || !app.executor) return;
    rt::Sender<paste_image::Event> sender = *s.sender;
    ++s.jobs;
    // Built with no resolved paths, which is already the answer for a failed probe; spawn_job
    // fills them in only on success.
    paste_image::Event fallback{app.in_flight.enter(), std::move(segment), start, std::nullopt};
    if (!s.pool) s.pool = std::make_shared<rt::BlockingPool>(kPoolThreads);
    rt::spawn(app.executor, spawn_job(s.pool, std::move(sender), std::move(fallback), std::move(candidates), s.exists));
}

// Takes its arguments by value because request_probe returns while the coroutine may still be
// running, and references to its locals would dangle.
asio::awaitable<void> spawn_job(std::shared_ptr<rt::BlockingPool> pool, rt::Sender<paste_image::Event> sender,
                                paste_image::Event event, std::vector<std::string> candidates,
                                paste_path::list::Exists exists) {
    bool resolved = false;
    try {
        // The worker borrows candidates by reference, so they may be moved into the event only
        // after this wait has ended.
        resolved = co_await pool->run([&candidates, exists = std::move(exists)] {
            return exists ? paste_path::list::paths_resolve_on(candidates, exists)
                          : paste_path::list::paths_resolve(candidates);
        });
    } catch (const std::exception&) {
        resolved = false;  // the fallback: the text stays as pasted
    }
    if (resolved) event.resolved = std::move(candidates);
    co_await rt::deliver(std::move(event), std::move(sender));
}

void apply_probed(app::App& app, std::size_t start, const std::string& segment,
                  std::optional<std::vector<std::string>> resolved) {
    if (!resolved) return;
    if (app.subagents->list.focused || subagents::view::is_viewing(app)) return;
    auto& c = *app.composer;
    c.normalize_positions();
    std::optional<std::size_t> at;
    // The remembered offset counts only if it is in range, on a character boundary and still
    // followed by the segment. The range test comes first because substr throws past the end.
    if (start <= c.text.size() && utils::text_edit::clamp_offset(c.text, start) == start &&
        std::string_view(c.text).substr(start).starts_with(segment)) {
        at = start;
    } else {
        at = find_standalone(c.text, segment);
    }
    if (!at) return;
    // Captured before any label is registered or text replaced, so that record_edit below has the
    // state to return to.
    const auto before = edit_history::Snapshot::capture(c);
    const std::uint64_t floor = app.view->transcript.highest_image_label();
    std::vector<std::string> tokens;
    tokens.reserve(resolved->size());
    for (const auto& path : *resolved) {
        if (paste_path::is_image_path_on(path)) {
            tokens.push_back(c.images.register_image(path, floor));
        } else {
            tokens.push_back("@" + paste_path::quote_if_needed(path));
        }
    }
    const std::string joined = join(tokens);
    const std::size_t seg_end = *at + segment.size();
    // The boundary helper gets the text with the segment cut out, so it judges the characters that
    // will really surround the replacement.
    std::string without = c.text.substr(0, *at);
    without.append(c.text, seg_end);
    const std::string replacement = paste_path::with_image_mention_boundaries(without, *at, joined);
    c.text.replace(*at, segment.size(), replacement);
    c.cursor = shift(c.cursor, *at, seg_end, replacement.size());
    if (c.selection_anchor) c.selection_anchor = shift(*c.selection_anchor, *at, seg_end, replacement.size());
    c.sync_mentions_at(*at);
    // A replacement that doesn't begin with the joined tokens is taken to have one added byte in
    // front, so the mentions start one further on.
    const std::size_t lead = replacement.compare(0, joined.size(), joined) == 0 ? 0 : 1;
    add_mentions(c, *at + lead, tokens);
    app.completion = {};
    completion_manager::refresh(app);
    c.record_edit(before, true, app::Clock::now());
}

std::optional<std::size_t> find_standalone(std::string_view text, std::string_view segment) {
    if (segment.empty()) return std::nullopt;
    // Advances by one byte after a rejected hit. Looking for "b.png" in "ab.png b.png", the hit at
    // 1 follows a letter and is passed over, and 7 is returned.
    for (std::size_t at = text.find(segment); at != std::string_view::npos; at = text.find(segment, at + 1)) {
        const std::size_t end = at + segment.size();
        if ((at == 0 || space_before(text, at)) && (end == text.size() || space_at(text, end))) return at;
    }
    return std::nullopt;
}

// Maps an offset across a replacement. With 5 to 15 replaced by 9 bytes, 3 stays, 8 lands on 14
// behind the new text, and 20 becomes 19.
std::size_t shift(std::size_t position, std::size_t start, std::size_t end, std::size_t replacement_len) {
    if (position <= start) return position;
    if (position < end) return start + replacement_len;
    return position - (end - start) + replacement_len;
}

// Tokens of 9 and 6 bytes from offset 4 give spans 4 to 13 and 14 to 20. A refused span leaves its
// token as plain text and doesn't displace the later ones.
void add_mentions(chat_input::ChatInput& c, std::size_t offset, const std::vector<std::string>& tokens) {
    std::size_t at = offset;
    for (const auto& t : tokens) {
        c.add_mention(at, at + t.size());
        at += t.size() + 1;
    }
}

}  // namespace qarv::paste_files
