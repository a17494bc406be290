#include "mcp/search.hpp"

namespace qarv::mcp::search {

void paste(app::App&, const std::string&) {}

}  // namespace qarv::mcp::search
