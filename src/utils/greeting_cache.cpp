/*
 * Decides whether the greeting is due from a timestamp in the cache document, and records a new
 * one by a locked read, change and store of that document.
 */
#include "utils/greeting_cache.hpp"

#include <chrono>
#include <limits>

#include "common/log.hpp"
#include "utils/cache_store.hpp"

namespace qarv::utils::greeting_cache {

std::int64_t unix_now() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

std::optional<toml::table> read() { return cache_store::read(); }
std::optional<std::filesystem::path> cache_file() { return cache_store::cache_file(); }

bool should_show_at(std::int64_t now) {
    auto doc = read();
    if (!doc) return true;
    const toml::node* tbl = doc->get("greeting");
    if (!tbl || !tbl->is_table()) return true;
    auto last = tbl->as_table()->get("last_shown_at");
    if (!last) return true;
    auto value = last->value_exact<std::int64_t>();
    if (!value) return true;
    std::int64_t diff;
    // The stored number may be any 64-bit integer, so the difference can overflow and is then
    // pinned to the end it ran past. With now at 100 and a record of the smallest integer it
    // becomes the maximum, so the greeting is due.
    if (__builtin_sub_overflow(now, *value, &diff))
        diff = *value > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return diff > kInterval;
}

bool should_show() { return should_show_at(unix_now()); }

void mark_shown_at(std::int64_t now) {
    if (!cache_store::cache_file()) return;
    // Held from the read to the store, so another holder of this lock cannot change the document
    // in between and have its change overwritten.
    std::lock_guard lock(cache_store::file_lock());
    auto doc = cache_store::read_for_write();
    if (!doc) return;
    auto section = cache_store::section_mut(*doc, "greeting");
    if (!section) return;
    section->set("last_shown_at", now);
    if (auto stored = cache_store::store(*doc); !stored)
        log::write(log::Level::Debug, "qarv_rs::utils::greeting_cache",
                           "failed to write greeting cache", {{"err", stored.error().full()}});
}

void mark_shown() { mark_shown_at(unix_now()); }

}  // namespace qarv::utils::greeting_cache
