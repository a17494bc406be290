#include "utils/paths.hpp"

#include <cstdlib>

namespace qarv::utils::paths {

std::optional<std::filesystem::path> qarv_home() {
    if (const char* home = std::getenv("QARV_HOME"); home && *home) return std::filesystem::path(home);
    const char* user = std::getenv("HOME");
    if (!user) user = std::getenv("USERPROFILE");
    if (!user || !*user) return std::nullopt;
    return std::filesystem::path(user) / ".qarv";
}

}  // namespace qarv::utils::paths
