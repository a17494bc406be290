#include "composer/completion_manager.hpp"

namespace qarv::completion_manager {

void refresh(app::App&) {}

}  // namespace qarv::completion_manager
