// The live index of workspace files and directories that mentions and
// completion search.
//
//   auto index = FileIndex::start(loop_executor, root);  // at start-up, once
//   co_await index.version().changed();  // true: the list changed; false: the index thread is gone
//   auto hits = index.matching("src/ma", 100);         // "@src/main.c", ...
//   if (auto now = index.request("src/ma", 100)) ...     // a small index: ranked at once
//   else ... index.rankings()                            // a large one: published when done
//
// One thread of its own lists the workspace (git's file listing in a git
// checkout, else a directory walk that honours ignore files), then keeps the
// list current from inotify events, recursive on the root. That thread alone
// writes the map; readers take a shared lock. Every change raises a counter
// carried by a watch whose receiver the event loop waits on; the watch's
// sender lives in the index thread and goes with it.
//
// Completion ranks a large index on a second thread, started on first need,
// so that typing never waits for a look at every entry: the newest request
// stops the one under way, and each finished ranking is published through a
// watch of its own.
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

#include "rt/watch.hpp"
#include "utils/file_match.hpp"

namespace qarv::utils::file_index {

using file_match::PathMap;

namespace detail {
struct Shared;
struct Worker;
struct Ranker;
}  // namespace detail

// The receiving side of the change counter: 0 at first, +1 (wrapping) on every
// change. Its sender is gone once the index thread has ended, or from the start
// when there is nothing to index.
using VersionReceiver = rt::WatchReceiver<std::uint64_t>;

struct Options {
    // The git program used for the listing.
    std::string git = "git";
    // The global excludes file; unset: the one of the user's git configuration.
    std::optional<std::filesystem::path> global_excludes;
    // Indexes of at most this many entries are ranked in the caller's thread
    // by `request` (a few milliseconds at most).
    std::size_t rank_in_place = 32'000;
};

// A ranking done on the ranking thread: the query it answers (as given to
// `request`) and its mention strings, best first.
struct Ranking {
    std::uint64_t serial = 0;  // of the request it answers
    std::string query;
    std::vector<std::string> mentions;
};
using RankingReceiver = rt::WatchReceiver<Ranking>;

class FileIndex {
public:
    // Starts the index thread for `root`. Without a root nothing is indexed and
    // the version is closed from the start. Never throws for a file-system or
    // thread failure: the index then just stays empty.
    // `ex` is the event loop's executor, on which version wake-ups run.
    static FileIndex start(const asio::any_io_executor& ex, std::optional<std::filesystem::path> root,
                           Options options = {});

    FileIndex(FileIndex&&) noexcept;
    FileIndex& operator=(FileIndex&&) noexcept;
    ~FileIndex();  // stops and joins the index thread

    // Mention strings ("@path", "@dir/") for a completion query, best first, at
    // most `limit`; ranked under the read lock.
    std::vector<std::string> matching(std::string_view query, std::size_t limit) const;

    // Completion's ranking of `query`: the mention strings at once while the
    // index holds at most `Options::rank_in_place` entries; otherwise nothing,
    // and the query is ranked on the ranking thread, its result published
    // through `rankings()`. A request stops any ranking still under way.
    std::optional<std::vector<std::string>> request(std::string query, std::size_t limit);
    // The serial of the newest request (1 for the first).
    std::uint64_t last_request() const { return requests_; }
    // Finished rankings of `request`, the newest only.
    RankingReceiver& rankings() { return rankings_; }

    // Runs `fn(const PathMap&)` under the read lock.
    template <typename Fn>
    decltype(auto) read(Fn&& fn) const {
        std::shared_lock lock(mutex());
        return std::forward<Fn>(fn)(paths());
    }

    VersionReceiver& version() { return version_; }

private:
    FileIndex(const asio::any_io_executor& ex, VersionReceiver version, std::size_t rank_in_place);
    std::shared_mutex& mutex() const;
    const PathMap& paths() const;

    std::shared_ptr<detail::Shared> shared_;
    VersionReceiver version_;
    RankingReceiver rankings_;
    std::size_t rank_in_place_;
    std::uint64_t requests_ = 0;
    rt::WatchSender<Ranking> ranker_tx_;      // until the ranking thread takes it
    std::unique_ptr<detail::Ranker> ranker_;  // made by the first request it takes
    std::unique_ptr<detail::Worker> worker_;
};

// The path text of a relative path: invalid UTF-8 replaced by U+FFFD, "\" by
// "/"; nothing when empty.
std::optional<std::string> display_path(std::string_view relative);

}  // namespace qarv::utils::file_index
