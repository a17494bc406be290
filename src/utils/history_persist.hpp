// Writing the prompt history file `qarvhistory` without losing prompts.
//
// Format: one entry per line, each a JSON string (only the quote, the backslash
// and U+0000..U+001F escaped), oldest first, at most 100 lines. A flush re-reads
// the file, merges the pending prompts into it and replaces it atomically. An
// advisory lock on a side file serialises the read-merge-replace of every qarv
// process, so two front ends flushing at once keep each other's prompts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "common/error.hpp"

namespace qarv::utils::history_persist {

inline constexpr std::size_t kLimit = 100;

class Persister {
public:
    explicit Persister(std::optional<std::filesystem::path> path);

    // Queues a prompt for the next flush.
    void record(std::string text);
    // Writes pending prompts to the file (blocking). Failures are logged and the
    // prompts stay pending for the next flush.
    void flush();

    const std::optional<std::filesystem::path>& path() const { return path_; }
    std::vector<std::string> pending() const;

private:
    std::optional<std::filesystem::path> path_;
    std::mutex write_lock_;
    mutable std::mutex pending_lock_;
    std::vector<std::string> pending_;
};

// The history file in the program home, or nothing without a home.
std::optional<std::filesystem::path> history_file();

// Reads entries; a missing file gives an empty list; other errors are returned.
tl::expected<std::vector<std::string>, Error> try_read_entries(const std::filesystem::path& path);
// Appends each new entry unless it equals the current last one; keeps the last `limit`.
std::vector<std::string> merge_entries(std::vector<std::string> existing,
                                       const std::vector<std::string>& fresh, std::size_t limit);
// One entry as its file line (without the line feed), and back.
std::string encode_line(const std::string& entry);
std::string decode_line(const std::string& line);

}  // namespace qarv::utils::history_persist
