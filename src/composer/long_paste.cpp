#include "composer/long_paste.hpp"

#include "event_loop/app.hpp"

namespace qarv::long_paste {

void load_collapsed(app::App& app, std::string_view text) { app.composer.load_full_text(text); }

void dismiss(app::App& app) { app.composer.pending_long_paste = nullptr; }

}  // namespace qarv::long_paste
