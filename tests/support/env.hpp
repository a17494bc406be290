// A fixed environment for functions that take an EnvLookup.
#pragma once

#include <map>
#include <string>

#include "common/env.hpp"

namespace qarv::test {

inline EnvLookup fake_env(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace qarv::test
