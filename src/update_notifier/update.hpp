// The update notifier's operations on the cached record: a check's answer,
// the installed revision, a declined release, and what to offer at start-up.
//
//   update::write_update_cache(repo, "2.27.0", now_s, gateway::UpdateSource::Uv);
//   if (auto p = update::pending_update_from_cache(repo, QARV_VERSION)) offer(p->version);
//
// Writes never fail to their callers: an error is logged at debug level.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/child.hpp"
#include "update_notifier/cache.hpp"
#include "update_notifier/gateway.hpp"

namespace qarv::update_notifier::update {

struct PendingUpdate {
    std::string version;                // the cached text, unchanged
    std::optional<std::string> source;  // only when the record is attributed
    bool operator==(const PendingUpdate&) const = default;
};

void write_update_cache(cache::UpdateCacheRepository& repo, std::string_view latest, std::int64_t now,
                        gateway::UpdateSource source);
void record_revision_upgrade(cache::UpdateCacheRepository& repo, std::string_view version);
void mark_update_as_dismissed(cache::UpdateCacheRepository& repo, std::string_view version);
std::optional<PendingUpdate> pending_update_from_cache(cache::UpdateCacheRepository& repo, std::string_view current);
std::optional<std::string> cached_update_if_any(const cache::UpdateCache& record, std::string_view current);

// The colour-free environment of every uv, brew and upgrade child: NO_COLOR=1,
// FORCE_COLOR and CLICOLOR_FORCE removed, the rest ours (or the command's own).
void plain_output_env(server::child::Command& command);

// "2.27.0+5" -> "2.27.0": exactly one "+", a non-empty base, digits after it.
std::optional<std::string> revision_base(std::string_view version);

}  // namespace qarv::update_notifier::update
