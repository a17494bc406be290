// Undo and redo of the composer from the key router.
#pragma once

#include <cstdint>

namespace qarv::app {
struct App;
}

namespace qarv::composer_history {

// Redo for the redo action, undo for any other; a restored snapshot ends
// prompt-history browsing and refreshes completion.
void restore(app::App& app, std::uint32_t action);

}  // namespace qarv::composer_history
