// The release check: is there a release newer than the running program for the
// way it was installed? Answered from the update cache while its answer is
// under a day old and belongs to this install source, else by the release
// source, whose answer (or the running version, after a failure) is cached.
//
//   auto result = co_await release_check::get_update_if_available(gateway, repo, QARV_VERSION, now, false);
//   if (auto* newer = std::get_if<release_check::NewerRelease>(&result)) offer(newer->version);
//
// A gateway is anything with `source()` (its gateway::UpdateSource) and an
// awaitable `fetch_update()` giving the newest version text, nothing, or a
// gateway::UpdateGatewayError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "update_notifier/cache.hpp"
#include "update_notifier/gateway.hpp"
#include "update_notifier/update.hpp"
#include "update_notifier/version.hpp"

namespace qarv::update_notifier::release_check {

// How long a cached answer stands, in seconds.
inline constexpr std::int64_t kFreshFor = 86'400;

struct NewerRelease {
    std::string version;  // as the gateway or the cache gave it
    bool operator==(const NewerRelease&) const = default;
};
struct NoUpdate {
    bool operator==(const NoUpdate&) const = default;
};
struct CheckFailed {
    std::string message;
    bool operator==(const CheckFailed&) const = default;
};
using CheckResult = std::variant<NoUpdate, NewerRelease, CheckFailed>;

using FetchResult = tl::expected<std::optional<std::string>, gateway::UpdateGatewayError>;

// Younger than a day. A stamp ahead of `now` stays fresh for up to a day, so a
// clock set back cannot stop the checks for good.
bool is_cache_fresh(const cache::UpdateCache& record, std::int64_t now);
// The record's source when it is attributed, else nothing.
std::optional<std::string> entry_answer_source(const cache::UpdateCache& record);
// Whether the cached answer belongs to `current`: an attributed record to its
// own source only, any other record to package-index installs only.
bool entry_source_trusted(const cache::UpdateCache& record, gateway::UpdateSource current);
// The error's own message, else the default text of its cause.
std::string describe_gateway_error(const gateway::UpdateGatewayError& error);

template <typename Gateway>
asio::awaitable<CheckResult> get_update_if_available(Gateway& gateway, cache::UpdateCacheRepository& repo,
                                                     std::string current, std::int64_t now, bool skip_cache) {
    const auto running = version::parse_version(current);
    if (!running) co_return NoUpdate{};
    const gateway::UpdateSource source = gateway.source();
    if (!skip_cache) {
        if (auto record = repo.get(); record && is_cache_fresh(*record, now) && entry_source_trusted(*record, source)) {
            if (auto cached = update::cached_update_if_any(*record, current)) co_return NewerRelease{*cached};
            co_return NoUpdate{};
        }
    }
    FetchResult fetched = co_await gateway.fetch_update();
    if (!fetched) {
        update::write_update_cache(repo, current, now, source);
        co_return CheckFailed{describe_gateway_error(fetched.error())};
    }
    if (!*fetched) {
        update::write_update_cache(repo, current, now, source);
        co_return NoUpdate{};
    }
    const std::string latest = **fetched;
    const auto parsed = version::parse_version(latest);
    if (!parsed) co_return NoUpdate{};
    if (!(*parsed > *running)) {
        update::write_update_cache(repo, current, now, source);
        co_return NoUpdate{};
    }
    update::write_update_cache(repo, latest, now, source);
    co_return NewerRelease{latest};
}

}  // namespace qarv::update_notifier::release_check
