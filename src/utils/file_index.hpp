// The live index of workspace files and directories that mentions and
// completion search.
//
//   auto index = FileIndex::start(root);               // at start-up, once
//   // event loop: wait until index.version().wake_fd() is readable, then
//   if (index.version().mark_seen()) ...              // contents changed: redraw completion
//   auto hits = index.matching("src/ma", 100);        // "@src/main.c", ...
//
// One thread of its own lists the workspace (git's file listing in a git
// checkout, else a directory walk that honours ignore files), then keeps the
// list current from inotify events, recursive on the root. That thread alone
// writes the map; readers take a shared lock. Every change raises a counter and
// makes an eventfd readable, which the loop can wrap in an
// asio::posix::stream_descriptor and wait on.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utils/file_match.hpp"

namespace qarv::utils::file_index {

using file_match::PathMap;

namespace detail {
struct Shared;
struct Worker;
}  // namespace detail

// The receiving side of the index's change counter (starts at 0, +1 on every
// change). Closed once the index thread has ended or when it never started.
class Version {
public:
    explicit Version(std::shared_ptr<detail::Shared> shared);

    // The counter as it stands.
    std::uint64_t current() const;
    // Whether the counter moved since the last `mark_seen`.
    bool has_changed() const;
    // Clears the pending wake-up; returns whether the counter had moved, and
    // remembers its value as seen.
    bool mark_seen();
    // Whether the index thread is gone: no further change will come. The wake
    // descriptor stays readable then, so stop waiting on it.
    bool closed() const;
    // An eventfd that is readable after a change or once closed. Owned by the
    // index; `dup` it before handing it to a stream descriptor.
    int wake_fd() const;

private:
    std::shared_ptr<detail::Shared> shared_;
    std::uint64_t seen_ = 0;
};

struct Options {
    // The git program used for the listing.
    std::string git = "git";
    // The global excludes file; unset: the one of the user's git configuration.
    std::optional<std::filesystem::path> global_excludes;
};

class FileIndex {
public:
    // Starts the index thread for `root`. Without a root nothing is indexed and
    // the version is closed from the start. Never throws for a file-system or
    // thread failure: the index then just stays empty.
    static FileIndex start(std::optional<std::filesystem::path> root, Options options = {});

    FileIndex(FileIndex&&) noexcept;
    FileIndex& operator=(FileIndex&&) noexcept;
    ~FileIndex();  // stops and joins the index thread

    // Mention strings ("@path", "@dir/") for a completion query, best first, at
    // most `limit`; ranked under the read lock.
    std::vector<std::string> matching(std::string_view query, std::size_t limit) const;

    // Runs `fn(const PathMap&)` under the read lock.
    template <typename Fn>
    decltype(auto) read(Fn&& fn) const {
        std::shared_lock lock(mutex());
        return std::forward<Fn>(fn)(paths());
    }

    Version& version() { return *version_; }

private:
    FileIndex();
    std::shared_mutex& mutex() const;
    const PathMap& paths() const;

    std::shared_ptr<detail::Shared> shared_;
    std::unique_ptr<Version> version_;
    std::unique_ptr<detail::Worker> worker_;
};

// The path text of a relative path: invalid UTF-8 replaced by U+FFFD, "\" by
// "/"; nothing when empty.
std::optional<std::string> display_path(std::string_view relative);

}  // namespace qarv::utils::file_index
