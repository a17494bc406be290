// The slash-command table.
#pragma once

#include <string_view>

namespace qarv::commands::commands {

// Whether the table has a command of that name ("/teleport"). The table is not
// built yet: it has none.
bool has_command(std::string_view name);

}  // namespace qarv::commands::commands
