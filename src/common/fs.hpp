// File helpers: atomic replace and private directories.
#pragma once

#include <filesystem>
#include <string_view>

#include <sys/types.h>
#include <tl/expected.hpp>

#include "common/error.hpp"

namespace qarv::fs {

// Creates `dir` and its missing ancestors with `mode` (before the umask).
tl::expected<void, Error> create_dirs(const std::filesystem::path& dir, mode_t mode = 0700);

// Replaces `path` with `data`: written to a new temporary file in the same
// folder (created with O_EXCL|O_NOFOLLOW and `mode`), flushed, then renamed over
// the target. Readers see the old file or the new one, never a torn one.
tl::expected<void, Error> write_atomic(const std::filesystem::path& path, std::string_view data,
                                       mode_t mode = 0600);

// Reads a whole file. Fails with the system's message.
tl::expected<std::string, Error> read_file(const std::filesystem::path& path);

}  // namespace qarv::fs
