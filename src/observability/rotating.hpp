// The log file writer: appends to one file and empties it, instead of letting it
// grow, whenever the next write would reach the cap. There is no numbered backup.
//
// The file is created with mode 0600 and missing directories above it with mode
// 0700: the log may hold paths and other private details of the user's work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace qarv::observability::rotating {

// The cap when LOG_MAX_BYTES is unset or not a plain unsigned decimal number
// (one leading "+" allowed): 10 MiB. "0" switches the cap off.
inline constexpr std::uint64_t kDefaultMaxBytes = 10ull * 1024 * 1024;
std::uint64_t max_bytes();

class RotatingFile {
public:
    // Creates missing directories, opens `path` for appending (creating it) and
    // takes its current length as the size seen so far.
    static tl::expected<RotatingFile, std::error_code> open(std::filesystem::path path,
                                                            std::uint64_t max_bytes);

    RotatingFile(RotatingFile&& other) noexcept;
    RotatingFile& operator=(RotatingFile&& other) noexcept;
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;
    ~RotatingFile();

    // One write attempt: first empties the file when size + bytes would reach the
    // cap (a failed reopen is returned and keeps the old file), then writes once.
    // Returns the number of bytes written.
    tl::expected<std::size_t, std::error_code> write(std::string_view bytes);
    // Repeats `write` until every byte is written; an interrupted write is
    // retried; a write that accepts 0 bytes fails with io_error (the whole
    // buffer could not be written).
    tl::expected<void, std::error_code> write_all(std::string_view bytes);

    std::uint64_t size() const noexcept { return size_; }
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    RotatingFile(std::filesystem::path path, std::uint64_t max_bytes, int fd, std::uint64_t size);

    std::filesystem::path path_;
    std::uint64_t max_bytes_;
    int fd_;
    std::uint64_t size_;
};

}  // namespace qarv::observability::rotating
