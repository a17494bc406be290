// Completions for the word at the composer's cursor, and inserting the chosen one.
//
//   completion_manager::input_changed(app);   // after any edit of the text
//   completion_manager::refresh(app);         // after a cursor move or new skills
//   if (completion_manager::tab(app)) ...     // Tab on an open popup
//   completion_manager::dismiss(app);         // Esc: closed until the next edit
//
// Three contexts exist: a slash command (the whole text is one "/" word), a
// skill mention (a "/" word later in a prompt) and a path mention (an "@"
// followed by a partial workspace path). Commands and skills are ranked by
// the fuzzy scorer, "/help" and "/config" raised; paths come ranked from the
// workspace file index, at most 100; a large index ranks them off the loop
// (`apply_ranking` takes the result), the paths shown meanwhile staying. The
// popup shows exactly while `entries` is not empty. Loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "rt/watch.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::utils::file_index {
class FileIndex;
}

namespace qarv::completion_manager {

// One completion offered for the word at the cursor: "/name" for commands and
// skills, "@path" (with a trailing "/" for a directory) for paths.
struct CompletionEntry {
    std::string label;
    std::string description;  // empty for paths
    bool operator==(const CompletionEntry&) const = default;
};

// A path query of a large file index, and the index version it was asked of.
struct FileQuery {
    std::string query;
    std::uint64_t version = 0;
    std::uint64_t serial = 0;  // the index's request
};

// The popup's state inside `App`. The skills and the workspace file index it
// ranks are `App::skills` and `App::file_index`.
struct Completion {
    std::vector<CompletionEntry> entries;
    std::size_t selected = 0;
    std::size_t scroll = 0;   // first visible popup line
    bool navigated = false;   // the highlight moved since the last frame
    bool suppressed = false;  // closed until the text is edited again
    // The ranking under way off the loop; the last one finished, and its paths.
    std::optional<FileQuery> ranking;
    std::optional<FileQuery> ranked;
    std::vector<CompletionEntry> ranked_entries;
};

// The context at the cursor. Offsets are bytes into the composer text.
namespace active_completion {
struct Command {
    bool has_slash = false;  // the text itself starts with the "/"
    bool operator==(const Command&) const = default;
};
struct Path {
    std::size_t start = 0;  // the "@"
    std::size_t end = 0;    // the cursor
    bool operator==(const Path&) const = default;
};
struct Skill {
    std::size_t start = 0;  // the "/"
    std::size_t end = 0;    // the cursor
    bool operator==(const Skill&) const = default;
};
}  // namespace active_completion
using ActiveCompletion = std::variant<active_completion::Command, active_completion::Path, active_completion::Skill>;

using Skill = std::pair<std::string, std::string>;  // (name, description)

std::optional<ActiveCompletion> active(const app::App& app);
// Recomputes `entries`; a changed list moves the highlight and the scroll to the top.
void refresh(app::App& app);
// Inserts the highlighted entry; false when there was nothing to insert.
bool accept(app::App& app);
// accept, plus one space after a completed command.
bool tab(app::App& app);
// Closes the popup until the next edit; true when it was open.
bool dismiss(app::App& app);
// After a text change: the highlight back to the top, the popup free to open.
void input_changed(app::App& app);
// A recalled text opens no popup: closes it and holds it closed.
void reset_for_recall(Completion& completion);
// The context is a path or a skill mention (Enter accepts instead of submitting).
bool active_is_mention(const app::App& app);
// The context is a path mention.
bool active_is_file(const app::App& app);
// A ranking finished off the loop (the index's request `serial`): shown when
// it answers the ranking under way.
void apply_ranking(app::App& app, std::uint64_t serial, const std::vector<std::string>& mentions);
// A path ranking is under way off the loop.
bool ranking_pending(const app::App& app);
// Refreshes once the file index has published a version not seen yet.
void sync_files(app::App& app, rt::WatchReceiver<std::uint64_t>& version);

// The offset just after the last white-space character of text[..cursor], or 0.
std::size_t skill_mention_start(std::string_view text, std::size_t cursor);
// Commands and skills for a lower-cased query, best first.
std::vector<CompletionEntry> slash_entries(const std::vector<Skill>& skills, std::string_view query);
// Skills for a lower-cased query, best first.
std::vector<CompletionEntry> skill_entries(const std::vector<Skill>& skills, std::string_view query);
// Workspace paths for a query, in the index's order; none without an index.
std::vector<CompletionEntry> file_entries(const utils::file_index::FileIndex* index, std::string_view query);
// 40 for "/help", 20 for "/config", else 0.
std::int64_t boost(std::string_view label);

}  // namespace qarv::completion_manager
