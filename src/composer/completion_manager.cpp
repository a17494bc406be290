/*
 * Decides which completion popup fits the text at the cursor, fills it, and writes the chosen
 * entry back into the composer. `active` derives the context from text, cursor and mode each time,
 * and `refresh` turns it into entries. File paths may be ranked in the background: `path_entries`
 * notes the pending query, and `apply_ranking` or `finish_ranking` turns it into the finished one
 * before refreshing again. A closed popup stays suppressed until `input_changed` is called.
 */
#include "composer/completion_manager.hpp"

#include <algorithm>

#include "commands/table/table.hpp"
#include "common/text.hpp"
#include "composer/paste_path.hpp"
#include "event_loop/app.hpp"
#include "utils/file_index.hpp"
#include "utils/fuzzy.hpp"
#include "composer/chat_input.hpp"

namespace qarv::completion_manager {
namespace {

using chat_input::InputMode;
namespace ac = active_completion;

bool has_white_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text::leading_space_len(text.substr(i)) > 0) return true;
    return false;
}

// Entries with their scores, best first; equal scores keep their order.
std::vector<CompletionEntry> ranked(std::vector<std::pair<std::int64_t, CompletionEntry>> scored) {
    // The sort has to be stable, or entries with equal scores could change places.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<CompletionEntry> out;
    out.reserve(scored.size());
    for (auto& [_, entry] : scored) out.push_back(std::move(entry));
    return out;
}

std::vector<CompletionEntry> path_list(std::vector<std::string> mentions) {
    std::vector<CompletionEntry> out;
    out.reserve(mentions.size());
    for (auto& label : mentions) out.push_back(CompletionEntry{std::move(label), {}});
    return out;
}

// Paths for the query at the cursor: at once from a small index. A large one
// ranks it off the loop, and the paths of the last finished ranking stay
// meanwhile; a query and index version already ranked are not asked again.
std::vector<CompletionEntry> path_entries(app::App& app, const std::string& query) {
    auto& completion = app.completion;
    utils::file_index::FileIndex* index = app.file_index.get();
    // Without an index there is nothing to wait for, so a pending ranking is dropped as well.
    if (!index) {
        completion.ranking.reset();
        return {};
    }
    const std::uint64_t version = index->version().borrow();
    const auto same = [&](const std::optional<FileQuery>& q) { return q && q->query == query && q->version == version; };
    // Both query and index version must match, so a changed index makes the same query rank again.
    // A hit also drops a pending ranking, whose late answer `apply_ranking` then ignores.
    if (same(completion.ranked)) {
        completion.ranking.reset();
        return completion.ranked_entries;
    }
    if (same(completion.ranking)) return completion.ranked_entries;
    if (auto now = index->request(query, 100)) {
        completion.ranking.reset();
        return path_list(std::move(*now));
    }
    // The serial ties the answer to this request. Until it arrives, the entries of the previous
    // ranking are returned, even though they belong to another query.
    completion.ranking = FileQuery{query, version, index->last_request()};
    return completion.ranked_entries;
}

// A ranking still under way is done here and now: what Tab or Enter takes
// answers the query as typed.
void finish_ranking(app::App& app) {
    auto& completion = app.completion;
    if (!completion.ranking || !app.file_index) return;
    // The query is read from `ranking`, so this has to come before the move below.
    completion.ranked_entries = file_entries(app.file_index.get(), completion.ranking->query);
    completion.ranked = std::move(completion.ranking);
    // A moved-from optional still holds a value; without the reset the ranking would go on
    // counting as pending.
    completion.ranking.reset();
    refresh(app);
}

void close_popup(Completion& completion) {
    completion.suppressed = true;
    completion.entries.clear();
    completion.selected = 0;
    completion.scroll = 0;
}

}  // namespace

// Gives the start of the word that the cursor is in or behind: for "fix /re" with the cursor at 7
// it is 4. Without white space before the cursor it is 0.
std::size_t skill_mention_start(std::string_view text, std::size_t cursor) {
    const std::string_view head = text.substr(0, std::min(cursor, text.size()));
    std::size_t start = 0;
    for (std::size_t i = 0; i < head.size(); ++i)
        if (const std::size_t n = text::leading_space_len(head.substr(i)); n > 0) {
            start = i + n;
            // White space may take several bytes; together with the loop's own step this skips the
            // whole character.
            i += n - 1;
        }
    return start;
}

std::optional<ActiveCompletion> active(const app::App& app) {
    const auto& input = *app.composer;
    const std::string_view text = input.text;
    const std::size_t c = utils::text_edit::clamp_offset(text, input.cursor);
    // Directly behind a finished mention nothing is completed, although its "@" or "/" would match
    // the checks below.
    for (const auto& span : input.mentions.spans_for(text))
        if (span.end == c) return std::nullopt;

    const std::size_t start = skill_mention_start(text, c);
    const bool command_mode = input.mode == InputMode::Command;
    // A slash at the very start belongs to a command, not a skill. `start != c` means that at
    // least one character stands before the cursor, so `text[start]` exists.
    if ((command_mode || input.mode == InputMode::Prompt) && start != 0 && start != c && text[start] == '/')
        return ac::Skill{start, c};
    if (command_mode) {
        if (has_white_space(text)) return std::nullopt;
        return ac::Command{false};
    }
    if (input.mode == InputMode::Prompt && text.starts_with('/')) {
        // White space anywhere in the text, even behind the cursor, ends the completion of a
        // command name.
        if (has_white_space(text)) return std::nullopt;
        return ac::Command{true};
    }
    const std::size_t at = text.substr(0, c).rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    // Only a plain space ends the path query; a tab or line break between "@" and the cursor does
    // not.
    if (text.substr(at + 1, c - at - 1).find(' ') != std::string_view::npos) return std::nullopt;
    return ac::Path{at, c};
}

std::int64_t boost(std::string_view label) {
    if (label == "/help") return 40;
    if (label == "/config") return 20;
    return 0;
}

std::vector<CompletionEntry> slash_entries(const std::vector<Skill>& skills, std::string_view query) {
    std::vector<std::pair<std::int64_t, CompletionEntry>> scored;
    std::string key;
    for (auto& [label, description] : commands::table::entries(skills)) {
        // Drops the leading slash of the label, as the query comes without one too. `key` is a
        // buffer reused for each entry.
        utils::fuzzy::to_lower(std::string_view(label).substr(1), key);
        const auto score = utils::fuzzy::score(query, key);
        if (!score) continue;
        const std::int64_t total = *score + boost(label);
        scored.emplace_back(total, CompletionEntry{std::move(label), std::move(description)});
    }
    return ranked(std::move(scored));
}

std::vector<CompletionEntry> skill_entries(const std::vector<Skill>& skills, std::string_view query) {
    std::vector<std::pair<std::int64_t, CompletionEntry>> scored;
    std::string key;
    for (const auto& [name, description] : skills) {
        utils::fuzzy::to_lower(name, key);
        const auto score = utils::fuzzy::score(query, key);
        if (score) scored.emplace_back(*score, CompletionEntry{"/" + name, description});
    }
    return ranked(std::move(scored));
}

std::vector<CompletionEntry> file_entries(const utils::file_index::FileIndex* index, std::string_view query) {
    if (!index) return {};
    return path_list(index->matching(query, 100));
}

void refresh(app::App& app) {
    auto& input = *app.composer;
    auto& completion = app.completion;
    input.sync_mentions();
    // Leaves before anything is computed; a pending ranking stays pending, but its result will not
    // open the popup.
    if (completion.suppressed) {
        completion.entries.clear();
        return;
    }
    std::vector<CompletionEntry> next;
    const auto context = active(app);
    // A pending ranking matters only while a path is being completed.
    if (!context || !std::holds_alternative<ac::Path>(*context)) completion.ranking.reset();
    if (context) {
        const std::string_view text = input.text;
        const std::size_t c = utils::text_edit::clamp_offset(text, input.cursor);
        if (const auto* command = std::get_if<ac::Command>(&*context)) {
            const std::size_t h = command->has_slash ? 1 : 0;
            // `max` guards the length: with the cursor at 0 in front of the slash, h is 1 and c is
            // 0, and c - h would wrap around. The query is then empty.
            next = slash_entries(app.skills, utils::fuzzy::to_lower(text.substr(h, std::max(h, c) - h)));
        } else if (const auto* path = std::get_if<ac::Path>(&*context)) {
            std::string query(text.substr(path->start + 1, c - path->start - 1));
            // Paths typed with backslashes are looked up with forward slashes.
            std::replace(query.begin(), query.end(), '\\', '/');
            next = path_entries(app, query);
        } else if (const auto* skill = std::get_if<ac::Skill>(&*context)) {
            next = skill_entries(app.skills, utils::fuzzy::to_lower(text.substr(skill->start + 1, c - skill->start - 1)));
        }
    }
    // Selection and scroll survive a refresh that yields the same entries, such as one set off by
    // a change of the index.
    if (next != completion.entries) {
        completion.selected = 0;
        completion.scroll = 0;
        completion.navigated = false;
    }
    completion.entries = std::move(next);
}

// Finishes a pending ranking first, which may replace the entries, and only then reads the
// selection. Returns false, with the text untouched, when no entry is selected or the cursor has
// no context any more.
bool accept(app::App& app) {
    finish_ranking(app);
    auto& completion = app.completion;
    auto& input = *app.composer;
    if (completion.selected >= completion.entries.size()) return false;
    const std::string label = completion.entries[completion.selected].label;
    input.sync_mentions();
    const auto context = active(app);
    if (!context) return false;

    if (const auto* command = std::get_if<ac::Command>(&*context)) {
        const std::size_t h = std::min<std::size_t>(command->has_slash ? 1 : 0, input.text.size());
        // Replaces everything behind the optional slash, not just the part before the cursor. The
        // label loses its own slash: "/he" becomes "/help" in Prompt mode, and "he" becomes "help"
        // in Command mode.
        input.text.replace(h, std::string::npos, std::string_view(label).substr(label.empty() ? 0 : 1));
        input.cursor = input.text.size();
        input.sync_mentions_at(h);
    } else {
        const bool is_path = std::holds_alternative<ac::Path>(*context);
        const std::size_t start = is_path ? std::get<ac::Path>(*context).start : std::get<ac::Skill>(*context).start;
        const std::size_t end = is_path ? std::get<ac::Path>(*context).end : std::get<ac::Skill>(*context).end;
        // A path that a mention cannot hold as it stands goes in quoted, so
        // that the mention names this file and no other.
        std::string mention = label;
        if (is_path && label.starts_with('@')) mention = "@" + paste_path::quote_if_needed(label.substr(1));
        const bool quoted = mention != label;
        std::string inserted = mention;
        // A label ending in "/" gets no space unless it was quoted, so the cursor stays right
        // behind the slash and the path can be typed further.
        if (quoted || !mention.ends_with('/')) inserted += ' ';
        input.text.replace(start, end - start, inserted);
        input.cursor = start + inserted.size();
        // The existing spans are matched to the changed text first; then the new mention is added,
        // without the space after it.
        input.sync_mentions_at(start);
        input.add_mention(start, start + mention.size());
    }
    input.selection_anchor.reset();
    close_popup(completion);
    return true;
}

bool tab(app::App& app) {
    // Read before `accept`, which rewrites the text and so changes what `active` would answer.
    const auto context = active(app);
    const bool accepted = accept(app);
    if (accepted && context && std::holds_alternative<ac::Command>(*context)) {
        // The space makes room for arguments, and as white space it also keeps `active` from
        // offering commands again.
        app.composer->text += ' ';
        app.composer->cursor = app.composer->text.size();
    }
    return accepted;
}

bool dismiss(app::App& app) {
    auto& completion = app.completion;
    // False tells the caller that no popup was showing and nothing was changed.
    if (completion.entries.empty()) return false;
    completion.suppressed = true;
    completion.entries.clear();
    return true;
}

void input_changed(app::App& app) {
    auto& completion = app.completion;
    completion.selected = 0;
    completion.scroll = 0;
    completion.navigated = false;
    // Lifts the suppression that accepting, dismissing or recalling left behind; it must happen
    // before `refresh`, which otherwise only clears the entries.
    completion.suppressed = false;
    refresh(app);
}

void reset_for_recall(Completion& completion) {
    close_popup(completion);
    completion.navigated = false;
}

bool active_is_mention(const app::App& app) {
    const auto context = active(app);
    return context && !std::holds_alternative<ac::Command>(*context);
}

bool active_is_file(const app::App& app) {
    const auto context = active(app);
    return context && std::holds_alternative<ac::Path>(*context);
}

void apply_ranking(app::App& app, std::uint64_t serial, const std::vector<std::string>& mentions) {
    auto& completion = app.completion;
    // Drops answers to a request that was replaced or cancelled in the meantime.
    if (!completion.ranking || completion.ranking->serial != serial) return;
    completion.ranked = std::move(completion.ranking);
    completion.ranking.reset();
    completion.ranked_entries = path_list(mentions);
    // `ranked` and `ranked_entries` are set by now, so `path_entries` can take them over without a
    // new request, provided query and index version are still the same.
    refresh(app);
}

bool ranking_pending(const app::App& app) { return app.completion.ranking.has_value(); }

void sync_files(app::App& app, rt::WatchReceiver<std::uint64_t>& version) {
    if (!version.sender_open() || !version.has_changed()) return;
    // Marked before the refresh, so that one change of the index leads to one refresh.
    version.mark_seen();
    refresh(app);
}

}  // namespace qarv::completion_manager
