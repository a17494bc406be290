// The search filter of the plug-in server screen.
#pragma once

#include <string>

namespace qarv::app {
struct App;
}

namespace qarv::mcp::search {

// A paste while the screen is showing. The filter is not built yet: the text
// is taken and ignored.
void paste(app::App& app, const std::string& text);

}  // namespace qarv::mcp::search
