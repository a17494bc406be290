// The composer's completion popup (files, commands, mentions). Not built yet:
// the popup never opens.
#pragma once

#include <cstddef>

namespace qarv::app {
struct App;
}

namespace qarv::completion_manager {

struct Completion {
    std::size_t selected = 0;
    std::size_t scroll = 0;
};

// Recomputes the popup for the composer's text (also after the file index changed).
void refresh(app::App& app);

}  // namespace qarv::completion_manager
