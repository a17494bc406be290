/*
 * Puts a bracketed paste into the composer and decides which form it takes. handle_paste
 * normalizes the text, records the insertion as one edit and only then asks for a probe.
 * handle_paste_inner tries the forms in turn and returns at the first that fits, rebuilding the
 * completion state on each way out.
 */
#include "composer/paste_input.hpp"

#include "composer/completion_manager.hpp"
#include "composer/composer_paths.hpp"
#include "composer/edit_history.hpp"
#include "composer/input.hpp"
#include "composer/long_paste.hpp"
#include "composer/paste_files.hpp"
#include "composer/paste_path.hpp"
#include "event_loop/app.hpp"
#include "subagents/subagents.hpp"
#include "composer/chat_input.hpp"
#include "event_loop/view.hpp"
#include "event_loop/overlays.hpp"

namespace qarv::input {

namespace {

void reset_completion(app::App& app) {
    app.completion = {};
    completion_manager::refresh(app);
}

}  // namespace

// The "\n" of a "\r\n" pair is skipped, so the pair yields one line feed: "a\r\nb\rc" becomes
// "a\nb\nc".
std::string normalize_line_ends(std::string_view text) {
    if (text.find('\r') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

void handle_paste(app::App& app, const std::string& text) {
    if (app.subagents->list.focused || subagents::view::is_viewing(app)) return;
    const std::string pasted = normalize_line_ends(text);
    auto& c = *app.composer;
    c.normalize_positions();
    // Captured after the positions are normalized and before the text changes, so the edit
    // recorded below starts from valid offsets.
    const auto before = edit_history::Snapshot::capture(c);
    auto probe = handle_paste_inner(app, pasted);
    c.record_edit(before, true, app::Clock::now());
    if (probe) paste_files::request_probe(app, probe->start, std::move(probe->segment), std::move(probe->candidates));
}

std::optional<PathProbe> handle_paste_inner(app::App& app, const std::string& text) {
    auto& c = *app.composer;
    c.normalize_positions();
    c.scroll.reset();
    reset_history_state(*app.composer);

    if (long_paste::expand(*app.composer, app.overlays->notice, text)) {
        reset_completion(app);
        return std::nullopt;
    }
    const bool images_allowed = c.mode == chat_input::InputMode::Prompt || c.mode == chat_input::InputMode::Command;
    if (images_allowed) {
        if (auto paths = paste_path::list::pasted_image_paths(text)) {
            paste_files::insert_images(c, *paths, app.view->transcript.highest_image_label());
            reset_completion(app);
            return std::nullopt;
        }
    }

    // The image branch above leaves the selection to insert_images. Here it must be gone before
    // the text goes in, so that the cursor is a plain insertion point.
    c.widen_selection();
    if (auto range = utils::text_edit::selection_range(c.selection_anchor, c.cursor, c.text)) {
        c.text.erase(range->first, range->second - range->first);
        c.cursor = range->first;
        c.sync_mentions_at(range->first);
    }
    c.selection_anchor.reset();

    std::vector<std::string> candidates;
    if (images_allowed) candidates = paste_path::list::path_candidates(text);
    // A long paste that reads as paths stays inline, because the probe's answer needs the text
    // standing in the composer.
    if (candidates.empty() && long_paste::is_long(text)) {
        long_paste::insert_collapsed(*app.composer, app.overlays->notice, text);
        reset_completion(app);
        return std::nullopt;
    }

    const std::size_t at = c.cursor;
    c.text.insert(at, text);
    c.cursor = at + text.size();
    c.sync_mentions_at(at);
    // The text around the paste is kept to find the region again after rewrite_image_paths, which
    // may change its length.
    const std::string prefix = c.text.substr(0, at);
    const std::string suffix = c.text.substr(c.cursor);

    composer_paths::rewrite_image_paths(*app.composer);
    reset_completion(app);

    if (candidates.empty()) return std::nullopt;
    // No probe when the surroundings changed. The size test comes first because prefix and suffix
    // could overlap: "aa" and "aa" both match "aaa", and 3 - 4 would wrap.
    const std::string_view now(c.text);
    if (now.size() < prefix.size() + suffix.size() || !now.starts_with(prefix) || !now.ends_with(suffix))
        return std::nullopt;
    return PathProbe{std::string(now.substr(prefix.size(), now.size() - prefix.size() - suffix.size())), at,
                     std::move(candidates)};
}

}  // namespace qarv::input
