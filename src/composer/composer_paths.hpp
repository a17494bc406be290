// Image paths in the composer text. Image labels are not built yet: nothing
// is rewritten.
#pragma once

namespace qarv::app {
struct App;
}

namespace qarv::composer_paths {

// Turns "@" mentions of pasted image files back into their image labels.
void rewrite_image_paths(app::App& app);

}  // namespace qarv::composer_paths
