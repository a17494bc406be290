/*
 * Reads two environment variables at each call: one switches replay on, and without it the other,
 * a fixed time, is ignored.
 */
#include "utils/replay_clock.hpp"

#include "utils/text.hpp"

namespace qarv::utils {

std::optional<std::uint64_t> replay_now_ms(const EnvLookup& env) {
    if (!env("QARV_REPLAY_FIXTURE")) return std::nullopt;
    auto value = env("QARV_REPLAY_NOW_MS");
    if (!value) return std::nullopt;
    return text::parse_u64(*value);
}

bool is_replaying(const EnvLookup& env) { return env("QARV_REPLAY_FIXTURE").has_value(); }

}  // namespace qarv::utils
