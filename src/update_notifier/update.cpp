/*
 * Reads and changes the cached release record, and prepares the colour-free environment for child
 * commands. Each writer hands modify_or_log a callback that gets the current record and returns
 * the one to store, or nothing when there is no record to change. The readers compare the cached
 * release with the running version and offer it only when both parse and the cached one is
 * greater.
 */
#include "update_notifier/update.hpp"

#include <algorithm>

#include "observability/log.hpp"
#include "update_notifier/version.hpp"

namespace qarv::update_notifier::update {

namespace {

constexpr std::string_view kTarget = "qarv_rs::update_notifier::update";

// The callbacks passed in capture their caller's arguments by reference, so they must run before
// modify returns.
void modify_or_log(cache::UpdateCacheRepository& repo, cache::Change change, std::string_view failure) {
    if (auto done = repo.modify(std::move(change)); !done)
        observability::log(observability::Level::Debug, kTarget, failure, {{"err", done.error().full()}});
}

// If either text fails to parse the answer is false, so a damaged record never leads to an offer.
bool newer(std::string_view cached, std::string_view current) {
    const auto c = version::parse_version(cached);
    const auto now = version::parse_version(current);
    return c && now && *c > *now;
}

}  // namespace

void plain_output_env(server::child::Command& command) {
    static const std::string kRemoved[] = {"NO_COLOR", "FORCE_COLOR", "CLICOLOR_FORCE"};
    if (!command.env) {
        command.env = server::child::environment_without(kRemoved);
    } else {
        std::erase_if(*command.env, [](const std::string& entry) {
            // The whole name before "=" is compared: "NO_COLOR=0" goes, "NO_COLOR_X=1" stays. An
            // entry without "=" is compared in full.
            const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
            return std::find(std::begin(kRemoved), std::end(kRemoved), name) != std::end(kRemoved);
        });
    }
    // Any earlier NO_COLOR was removed above, so the list holds this one entry for it.
    command.env->push_back("NO_COLOR=1");
}

void write_update_cache(cache::UpdateCacheRepository& repo, std::string_view latest, std::int64_t now,
                        gateway::UpdateSource source) {
    modify_or_log(
        repo,
        [&](std::optional<cache::UpdateCache> current) {
            // The record is built afresh, so the user's own marks (the seen and the dismissed
            // version) have to be copied over or a new check would forget them.
            cache::UpdateCache next;
            next.latest_version = std::string(latest);
            next.stored_at_timestamp = now;
            if (current) {
                next.seen_whats_new_version = current->seen_whats_new_version;
                next.dismissed_version = current->dismissed_version;
            }
            next.source = std::string(gateway::as_str(source));
            next.source_stored_at = now;
            return std::optional(next);
        },
        "Failed to write the update cache");
}

// In "2.27.0+5" the plus is at index 6, giving base "2.27.0" and revision "5". "+5", "2.27.0+",
// "2.27.0+g1" and "1+2+3" all give nothing.
std::optional<std::string> revision_base(std::string_view version) {
    if (std::count(version.begin(), version.end(), '+') != 1) return std::nullopt;
    const auto plus = version.find('+');
    const auto base = version.substr(0, plus), revision = version.substr(plus + 1);
    if (base.empty() || revision.empty()) return std::nullopt;
    if (!std::all_of(revision.begin(), revision.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::string(base);
}

void record_revision_upgrade(cache::UpdateCacheRepository& repo, std::string_view version) {
    const auto base = revision_base(version);
    if (!base) return;
    modify_or_log(
        repo,
        [&](std::optional<cache::UpdateCache> current) -> std::optional<cache::UpdateCache> {
            // The cached text must equal the full version, revision included: a record of
            // "2.27.0+5" becomes "2.27.0" when that version is passed, while one already naming
            // another release is left alone.
            if (!current || current->latest_version != version) return std::nullopt;
            current->latest_version = *base;
            return current;
        },
        "Failed to record the installed revision");
}

// The version is later compared as text with the cached one, so pass PendingUpdate::version
// unchanged. Without a record there is nothing to mark.
void mark_update_as_dismissed(cache::UpdateCacheRepository& repo, std::string_view version) {
    modify_or_log(
        repo,
        [&](std::optional<cache::UpdateCache> current) -> std::optional<cache::UpdateCache> {
            if (!current) return std::nullopt;
            current->dismissed_version = std::string(version);
            return current;
        },
        "Failed to persist dismissed update");
}

std::optional<PendingUpdate> pending_update_from_cache(cache::UpdateCacheRepository& repo, std::string_view current) {
    if (!version::parse_version(current)) return std::nullopt;
    const auto record = repo.get();
    if (!record || !newer(record->latest_version, current)) return std::nullopt;
    // Only the exact release that was declined is held back: with "2.27.0" dismissed, a cached
    // "2.27.0" is not offered, but a newer "2.28.0" is.
    if (record->dismissed_version && *record->dismissed_version == record->latest_version) return std::nullopt;
    return PendingUpdate{record->latest_version, record->attributed() ? record->source : std::nullopt};
}

// Unlike pending_update_from_cache this ignores a dismissal and works on a record the caller
// already holds.
std::optional<std::string> cached_update_if_any(const cache::UpdateCache& record, std::string_view current) {
    if (!newer(record.latest_version, current)) return std::nullopt;
    return record.latest_version;
}

}  // namespace qarv::update_notifier::update
