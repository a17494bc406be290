#include "utils/replay_clock.hpp"

#include <charconv>
#include <string_view>

namespace qarv::utils {

std::optional<std::uint64_t> replay_now_ms(const EnvLookup& env) {
    if (!env("QARV_REPLAY_FIXTURE")) return std::nullopt;
    auto value = env("QARV_REPLAY_NOW_MS");
    if (!value) return std::nullopt;
    std::string_view digits = *value;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::uint64_t ms = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return ms;
}

}  // namespace qarv::utils
