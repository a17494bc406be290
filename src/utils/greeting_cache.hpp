// When the start-up greeting was last shown (table `greeting`, key
// `last_shown_at` in cache.toml, Unix seconds). Shown at most once a day.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include <toml++/toml.h>

namespace qarv::utils::greeting_cache {

inline constexpr std::int64_t kInterval = 86'400;

// True when the greeting is due: no usable record, or more than a day since.
bool should_show();
// The same decision at an explicit time, for callers that hold the clock.
bool should_show_at(std::int64_t now_secs);
// Records that the greeting is being shown now.
void mark_shown();
void mark_shown_at(std::int64_t now_secs);

std::optional<toml::table> read();
std::optional<std::filesystem::path> cache_file();

// Whole Unix seconds now; 0 when the clock is before 1970.
std::int64_t unix_now();

}  // namespace qarv::utils::greeting_cache
