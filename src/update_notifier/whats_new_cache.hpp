// Whether the What's new of a version is due, and recording it as seen, in
// the update cache's `seen_whats_new_version`.
//
//   if (whats_new_cache::should_show(repo, "2.26.0")) { ...; whats_new_cache::mark_seen(repo, "2.26.0"); }
#pragma once

#include <cstdint>
#include <string_view>

#include "update_notifier/cache.hpp"

namespace qarv::update_notifier::whats_new_cache {

// Due when the cache can be read and its seen version is missing or differs;
// an unreadable cache file means not due.
bool should_show(cache::UpdateCacheRepository& repo, std::string_view version);
// Records the version as seen (a new record starts with it as the latest
// version too); a failure is only logged.
void mark_seen(cache::UpdateCacheRepository& repo, std::string_view version, std::int64_t now);

}  // namespace qarv::update_notifier::whats_new_cache
