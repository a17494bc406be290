#include "commands/commands.hpp"

namespace qarv::commands::commands {

bool has_command(std::string_view) { return false; }

}  // namespace qarv::commands::commands
