#include "observability/log.hpp"

namespace qarv::observability {

// Until the file pipeline is installed, records go nowhere.
void log(Level, std::string_view, std::string_view, std::initializer_list<Field>) {}

bool enabled(Level, std::string_view) { return false; }

}  // namespace qarv::observability
