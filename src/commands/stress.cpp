#include "commands/stress.hpp"

namespace qarv::commands::stress {

bool running(const app::App&) { return false; }

}  // namespace qarv::commands::stress
