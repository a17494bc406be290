// Long pastes in the composer. Collapsing is not built yet: a loaded text is
// taken as it is.
#pragma once

#include <string_view>

namespace qarv::app {
struct App;
}

namespace qarv::long_paste {

// Loads a whole line into the composer, with its mode prefix; collapsed pastes
// it names come back as placeholders.
void load_collapsed(app::App& app, std::string_view text);
// An edit or a cut ends the chance to expand the last collapsed paste again.
void dismiss(app::App& app);

}  // namespace qarv::long_paste
