/*
 * Keeps the session and configured levels, combines them with the environment and publishes the
 * result as one number. A setter stores the normalized name under g_state_mutex; apply_effective
 * then rebuilds the chain, turns the winner into a severity and puts it in g_effective, which
 * threshold reads without the lock.
 */
#include "observability/level.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "common/text.hpp"
#include "common/utf8.hpp"

namespace qarv::observability::level {

namespace {

constexpr std::array<std::string_view, 5> kNames{"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};

// The two level sources held by the program; only normalized names are stored.
struct LogLevelState {
    std::optional<std::string> session_override;
    std::optional<std::string> config_level;
};

std::mutex g_state_mutex;
LogLevelState g_state;
// Starts at WARNING's severity, the same result an empty chain gives.
std::atomic<std::uint8_t> g_effective{30};

}  // namespace

std::optional<std::string> normalize(std::string_view raw) {
    const std::string decoded = utf8::to_valid(raw);
    // A view into `decoded`, which must stay alive until `upper` has copied it. " info " ends as
    // "INFO"; "warn" becomes "WARN", matches no name and gives nothing.
    const std::string_view trimmed = qarv::text::trim(decoded);
    if (trimmed.empty()) return std::nullopt;
    std::string upper(trimmed);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (std::string_view name : kNames)
        if (upper == name) return upper;
    return std::nullopt;
}

std::uint8_t severity(std::string_view name) {
    if (name == "DEBUG") return 10;
    if (name == "INFO") return 20;
    if (name == "ERROR") return 40;
    if (name == "CRITICAL") return 50;
    // WARNING itself is answered here, together with unknown text.
    return 30;
}

std::optional<std::string> env_log_level() {
    if (const char* debug = std::getenv("DEBUG_MODE"); debug && std::string_view(debug) == "true")
        return std::string("DEBUG");
    if (const char* value = std::getenv("LOG_LEVEL")) {
        const std::string_view v(value);
        // A value that is not valid UTF-8 counts as unset.
        if (!qarv::text::is_valid_utf8(v)) return std::nullopt;
        return normalize(v);
    }
    return std::nullopt;
}

LogLevelChain get_log_level_chain() {
    std::lock_guard lock(g_state_mutex);
    LogLevelChain chain;
    chain.session_override = g_state.session_override;
    chain.env_level = env_log_level();
    chain.config_level = g_state.config_level;
    // With no session level, LOG_LEVEL=error and a configured DEBUG, the result is ERROR.
    if (chain.session_override)
        chain.effective = *chain.session_override;
    else if (chain.env_level)
        chain.effective = *chain.env_level;
    else if (chain.config_level)
        chain.effective = *chain.config_level;
    else
        chain.effective = "WARNING";
    return chain;
}

namespace {
// Text that is not a level name clears the member, just as passing nothing does. The inner block
// ends the lock before apply_effective, which takes the same non-recursive mutex again through
// get_log_level_chain.
void store(std::optional<std::string> LogLevelState::*member, std::optional<std::string_view> text) {
    {
        std::lock_guard lock(g_state_mutex);
        g_state.*member = text ? normalize(*text) : std::nullopt;
    }
    apply_effective();
}
}  // namespace

void set_session_override(std::optional<std::string_view> text) {
    store(&LogLevelState::session_override, text);
}

void set_config_log_level(std::optional<std::string_view> text) {
    store(&LogLevelState::config_level, text);
}

void apply_effective() {
    // Relaxed order is enough because no other data is published through this byte.
    g_effective.store(severity(get_log_level_chain().effective), std::memory_order_relaxed);
}

std::uint8_t threshold() noexcept { return g_effective.load(std::memory_order_relaxed); }

}  // namespace qarv::observability::level
