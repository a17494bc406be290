#include "common/env.hpp"

#include <cstdlib>

namespace qarv {

const EnvLookup& process_env() {
    static const EnvLookup lookup = [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
    return lookup;
}

}  // namespace qarv
