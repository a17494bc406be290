/*
 * Sends a request through the client with a time limit taken from an environment lookup, which is
 * read again on each call.
 */
#include "server/screen_request.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

#include "server/process.hpp"

namespace qarv::server::screen_request {

std::chrono::milliseconds limit(const EnvLookup& env) {
    const std::optional<std::string> raw = env ? env(kTimeoutVar) : std::nullopt;
    if (!raw || raw->empty()) return kDefaultLimit;
    std::uint64_t ms = 0;
    const char* end = raw->data() + raw->size();
    const auto [at, ec] = std::from_chars(raw->data(), end, ms);
    // Too many digits for 64 bits still means a very long wait, so this is tested before the
    // malformed cases; "30s" or "-5" gives the default.
    if (ec == std::errc::result_out_of_range) return kLongestLimit;
    if (ec != std::errc() || at != end) return kDefaultLimit;
    if (ms > static_cast<std::uint64_t>(kLongestLimit.count())) return kLongestLimit;
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

asio::awaitable<json::Json> request(process::Client& client, std::string method, json::Json params) {
    return client.request(std::move(method), std::move(params), limit());
}

}  // namespace qarv::server::screen_request
