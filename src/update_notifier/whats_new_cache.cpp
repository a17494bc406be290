/*
 * Decides from the update cache whether a version's news is still to be shown, and marks it as
 * shown. should_show checks the file before the record, because an empty record counts as due and
 * an unreadable file must not.
 */
#include "update_notifier/whats_new_cache.hpp"

#include <filesystem>

#include "observability/log.hpp"
#include "utils/cache_store.hpp"

namespace qarv::update_notifier::whats_new_cache {

namespace {

bool cache_readable() {
    const auto path = utils::cache_store::cache_file();
    if (!path) return false;
    std::error_code ec;
    // A file that does not exist yet counts as readable, so a first run is due; an existence check
    // that fails does not.
    if (!std::filesystem::exists(*path, ec)) return !ec;
    return utils::cache_store::read().has_value();
}

}  // namespace

bool should_show(cache::UpdateCacheRepository& repo, std::string_view version) {
    if (!cache_readable()) return false;
    const auto record = repo.get();
    return !record || !record->seen_whats_new_version || *record->seen_whats_new_version != version;
}

void mark_seen(cache::UpdateCacheRepository& repo, std::string_view version, std::int64_t now) {
    auto done = repo.modify([&](std::optional<cache::UpdateCache> record) -> std::optional<cache::UpdateCache> {
        if (!record) {
            cache::UpdateCache fresh;
            fresh.latest_version = std::string(version);
            fresh.stored_at_timestamp = now;
            fresh.seen_whats_new_version = std::string(version);
            return fresh;
        }
        // An existing record keeps its latest version and timestamp.
        record->seen_whats_new_version = std::string(version);
        return record;
    });
    if (!done)
        observability::log(observability::Level::Debug, "qarv_rs::utils::whats_new_cache",
                           "Failed to mark what's-new version as seen", {{"err", done.error().full()}});
}

}  // namespace qarv::update_notifier::whats_new_cache
