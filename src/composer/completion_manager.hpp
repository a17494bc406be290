// The composer's completion popup state (files, commands, mentions). The
// candidates are not computed yet: the popup never opens on its own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qarv::app {
struct App;
}

namespace qarv::completion_manager {

// One completion offered for the word at the cursor.
struct CompletionEntry {
    std::string label;
    std::string description;
    bool operator==(const CompletionEntry&) const = default;
};

struct Completion {
    std::vector<CompletionEntry> entries;
    std::size_t selected = 0;
    std::size_t scroll = 0;   // first visible popup line
    bool navigated = false;   // the highlight moved since the last frame
    bool suppressed = false;  // closed until the text is edited again
};

// Recomputes the popup for the composer's text (also after the file index changed).
void refresh(app::App& app);
// A recalled text opens no popup: closes it and holds it closed.
void reset_for_recall(app::App& app);
// After a text change: the highlight and the popup's scroll start over.
void input_changed(app::App& app);
// Inserts the highlighted entry; false when there was nothing to insert.
bool accept(app::App& app);
// Accepts, with a trailing space after a completed command.
bool tab(app::App& app);
// Closes the popup; true when it was open.
bool dismiss(app::App& app);
// The word at the cursor is a path or skill mention.
bool active_is_mention(const app::App& app);

}  // namespace qarv::completion_manager
