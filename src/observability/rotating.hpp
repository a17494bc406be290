// The log file writer: appends to one file and empties it, instead of letting it
// grow, whenever the next write would reach the cap. There is no numbered backup.
//
// The file is created with mode 0600 and missing directories above it with mode
// 0700: the log may hold paths and other private details of the user's work.
//
// A place that someone else could have prepared is refused: a folder holding
// the file that belongs to another user or that others may write, a folder or
// a file that is a symbolic link, and a file that is not a regular file of
// this user with one link. So the log never writes, changes the mode of or
// empties a file it was pointed to; a file it did not create keeps its mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace qarv::observability::rotating {

// The cap when LOG_MAX_BYTES is unset or not a plain unsigned decimal number
// (one leading "+" allowed): 10 MiB. "0" switches the cap off.
inline constexpr std::uint64_t kDefaultMaxBytes = 10ull * 1024 * 1024;
std::uint64_t max_bytes();

// Why the log must not be written in `folder`: it belongs to another user or
// others may write it ("{folder} belongs to another user", "{folder} may be
// written by other users"); nothing when it is private or does not exist.
std::optional<std::string> unsafe_folder(const std::filesystem::path& folder);

struct OpenError {
    std::error_code code;
    // Why the place was refused (see above); empty for an ordinary failure.
    std::string refusal;
};

class RotatingFile {
public:
    // Creates missing directories, checks the folder holding the file, opens
    // `path` for appending (creating it) and takes its current length as the
    // size seen so far.
    static tl::expected<RotatingFile, OpenError> open(std::filesystem::path path, std::uint64_t max_bytes);

    RotatingFile(RotatingFile&& other) noexcept;
    RotatingFile& operator=(RotatingFile&& other) noexcept;
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;
    ~RotatingFile();

    // One write attempt: first empties the file it opened (never whatever the
    // path names by now) when size + bytes would reach the cap (a failure is
    // returned and keeps the file as it was), then writes once.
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
