/*
 * Reads the process environment and builds the one handed to children, leaving out names held in a
 * mutex-guarded list. Setting that list affects later calls of child_environment, not results
 * already returned.
 */
#include "common/env.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

extern char** environ;

namespace qarv {

namespace {

std::mutex g_private_mutex;
std::vector<std::string> g_private;

bool named(std::span<const std::string> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

const EnvLookup& process_env() {
    static const EnvLookup lookup = [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminating NUL, which a string_view does not promise, hence the
        // temporary string.
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
    return lookup;
}

void set_private_variables(std::vector<std::string> names) {
    std::lock_guard lock(g_private_mutex);
    g_private = std::move(names);
}

std::vector<std::string> private_variables() {
    std::lock_guard lock(g_private_mutex);
    return g_private;
}

std::vector<std::string> child_environment(std::span<const std::string> also_removed) {
    // Works on a copy, so the mutex is not held during the walk.
    const std::vector<std::string> hidden = private_variables();
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        // "PATH=/bin" gives "PATH"; an entry without "=" is compared whole.
        const std::string_view name = entry.substr(0, entry.find('='));
        if (!named(hidden, name) && !named(also_removed, name)) out.emplace_back(entry);
    }
    return out;
}

}  // namespace qarv
