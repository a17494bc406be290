/*
 * Keeps a map of a workspace's paths in step with the disk and ranks queries against it.
 * FileIndex::start hands watch_files to a Worker's thread, which sets inotify watches, lists the
 * tree through git or walk, then turns queued events into map changes. Shared holds the map and
 * its lock for the index thread, the caller and the Ranker, while Bumper tells the event loop
 * about new contents. A query on a large map goes to the Ranker's own thread and its result
 * arrives through a watch. Worker's destructor signals and joins before its flag and descriptor go
 * away.
 */
#include "utils/file_index.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <condition_variable>
#include <tuple>
#include <cstring>
#include <set>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <utility>

#include "common/log.hpp"
#include "common/subprocess.hpp"
#include "common/utf8.hpp"
#include "utils/gitignore.hpp"

namespace qarv::utils::file_index {

namespace obs = qarv::log;
constexpr std::string_view kTarget = "qarv_rs::utils::file_index";

namespace detail {

// Held through shared_ptr by FileIndex, the index thread and the Ranker, so the map outlives
// whichever of them ends first.
struct Shared {
    std::shared_mutex mutex;
    // The value is true for a directory. apply_events relies on the key order to find everything
    // below a removed directory.
    PathMap paths;
};

}  // namespace detail

namespace {

// The sending side of the version, owned by the index thread.
struct Bumper {
    rt::WatchSender<std::uint64_t> tx;
    std::uint64_t count = 0;
    // The counter belongs to the index thread and needs no lock. The watch starts at 0, so the
    // first installed listing sends 1.
    void bump() { tx.send(++count); }
};

}  // namespace

// ---- Paths ------------------------------------------------------------------

namespace {

// Text from path bytes: invalid UTF-8 sequences become U+FFFD.
std::string lossy_text(std::string_view bytes_in, bool backslash_to_slash) {
    std::string out = utf8::to_valid(bytes_in);
    if (backslash_to_slash) std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

}  // namespace

std::optional<std::string> display_path(std::string_view relative) {
    std::string out = lossy_text(relative, true);
    if (out.empty()) return std::nullopt;
    return out;
}

namespace {

enum class Kind { Any, Access, Create, Modify, Remove, Other };

// read_all makes one for each inotify record it keeps, with a single path; apply_events would also
// take several.
struct Event {
    Kind kind;
    std::vector<std::string> paths;  // absolute
};

struct Stat {
    bool exists = false;
    bool is_dir = false;
};

// Any failure of stat counts as not existing, so a symbolic link whose target is gone is treated
// as absent.
Stat stat_follow(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, S_ISDIR(st.st_mode)};
}

// `path` relative to `root` when it lies strictly below it.
std::optional<std::string_view> below(std::string_view root, std::string_view path) {
    // The size test comes first so that the index is in range. With root "/w/p", "/w/p/a" gives
    // "a", while "/w/p/" is too short and "/w/pq/a" has "q" where the slash must be.
    if (path.size() <= root.size() + 1 || !path.starts_with(root) || path[root.size()] != '/') return std::nullopt;
    return path.substr(root.size() + 1);
}

// Compares whole components: "a/.git/config" matches, ".github/x" does not.
bool has_git_component(std::string_view rel) {
    std::size_t start = 0;
    // A text ending in "/" leaves start equal to the size, where substr still gives a valid empty
    // part.
    while (start <= rel.size()) {
        auto slash = rel.find('/', start);
        std::string_view part = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == ".git") return true;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return false;
}

bool is_ignore_file(std::string_view rel) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is the last
    // component.
    std::string_view last = rel.substr(rel.rfind('/') + 1);
    return last == ".ignore" || last == ".gitignore" || rel == ".git/info/exclude" ||
           rel.ends_with("/.git/info/exclude");
}

// ---- Listing ----------------------------------------------------------------

struct Context {
    std::string root;  // absolute, no trailing "/"
    Options options;
    // Points at the flag in the Worker, which lives on the heap and joins the thread before the
    // flag is destroyed.
    const std::atomic<bool>* stop;
};

std::unique_ptr<gitignore::Matcher> ignore_matcher(const Context& ctx) {
    std::filesystem::path global =
        ctx.options.global_excludes ? *ctx.options.global_excludes : gitignore::global_excludes_file();
    return std::make_unique<gitignore::Matcher>(ctx.root, global);
}

void put(PathMap& out, std::string_view rel, bool is_dir) {
    // insert_or_assign lets the latest look at the disk win when two names turn into the same
    // text.
    if (auto text = display_path(rel)) out.insert_or_assign(std::move(*text), is_dir);
}

// Walks the tree below `start_rel` ("" for the root) into `out`, the start
// itself included unless it is the root. Hidden entries are listed; symbolic
// links are listed as files and not followed; ".git" entries are skipped.
void walk(const Context& ctx, gitignore::Matcher& matcher, const std::string& start_rel, PathMap& out) {
    // Directories still to be read, relative to the root. An explicit stack keeps deep trees from
    // using up the call stack.
    std::vector<std::string> dirs;
    if (start_rel.empty()) {
        dirs.push_back("");
    } else {
        std::string abs = ctx.root + "/" + start_rel;
        struct stat st {};
        if (::lstat(abs.c_str(), &st) != 0) return;
        if (S_ISDIR(st.st_mode)) {
            put(out, start_rel, true);
            dirs.push_back(start_rel);
        } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
            put(out, start_rel, false);
        }
    }
    std::string abs;
    while (!dirs.empty()) {
        // A stop leaves `out` incomplete, and nothing in the result says so; the caller has to
        // look at the flag itself.
        if (ctx.stop->load(std::memory_order_relaxed)) return;
        std::string rel = std::move(dirs.back());
        dirs.pop_back();
        abs = rel.empty() ? ctx.root : ctx.root + "/" + rel;
        DIR* d = ::opendir(abs.c_str());
        if (!d) continue;
        while (const dirent* e = ::readdir(d)) {
            std::string_view name = e->d_name;
            if (name == "." || name == ".." || name == ".git") continue;
            unsigned char type = e->d_type;
            std::string child = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
            // Some file systems do not report a type with the entry, so it is looked up here,
            // without following links.
            if (type == DT_UNKNOWN) {
                struct stat st {};
                std::string child_abs = ctx.root + "/" + child;
                if (::lstat(child_abs.c_str(), &st) != 0) continue;
                // Sockets, devices and the rest are all folded into DT_FIFO, which the next test
                // drops.
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
            }
            if (type != DT_DIR && type != DT_REG && type != DT_LNK) continue;
            const bool is_dir = type == DT_DIR;
            // An excluded directory is never pushed, so nothing below it is read or listed.
            if (matcher.entry_excluded(child, is_dir)) continue;
            put(out, child, is_dir);
            if (is_dir) dirs.push_back(std::move(child));
        }
        ::closedir(d);
    }
}

// git's listing of tracked and untracked, not ignored files, with their parent
// directories; nothing when git cannot run or fails. The repository's own
// configuration must not start programs: fsmonitor and hooks are switched off.
std::optional<PathMap> git_ls_files(const Context& ctx) {
    // With -z git ends each path with a NUL and does not quote unusual names, so the bytes can be
    // used as they come.
    auto run = subprocess::capture({ctx.options.git, "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-C",
                               ctx.root, "ls-files", "--cached", "--others", "--exclude-standard", "-z"});
    if (!run || !run->succeeded()) return std::nullopt;

    PathMap map;
    std::string_view rest = run->output;
    while (!rest.empty()) {
        auto nul = rest.find('\0');
        std::string_view piece = rest.substr(0, nul);
        rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
        if (piece.empty()) continue;
        // The index can name files that are gone from the working tree, and those are left out.
        // Links are followed here, so a link to a directory counts as a directory, unlike in walk.
        Stat st = stat_follow(ctx.root + "/" + std::string(piece));
        if (!st.exists) continue;
        std::string text = lossy_text(piece, false);
        // git names files only, so the parents are added from the text: "src/utils/a.cpp" adds
        // "src" and "src/utils". try_emplace makes repeats harmless.
        for (auto slash = text.find('/'); slash != std::string::npos; slash = text.find('/', slash + 1))
            map.try_emplace(text.substr(0, slash), true);
        map.insert_or_assign(std::move(text), st.is_dir);
    }
    return map;
}


// A map and whether it came from git.
std::pair<PathMap, bool> rebuild_index(const Context& ctx, gitignore::Matcher& matcher) {
    // The matcher matters only for the fallback walk; git applies the ignore rules itself.
    if (auto map = git_ls_files(ctx)) return {std::move(*map), true};
    PathMap map;
    walk(ctx, matcher, "", map);
    return {std::move(map), false};
}

// Installs a new map and bumps, even when nothing changed.
void replace_index(detail::Shared& shared, Bumper& version, PathMap map) {
    {
        std::unique_lock lock(shared.mutex);
        shared.paths.swap(map);
    }
    // Raised after the lock is released, so a woken reader finds the new map in place and does not
    // wait for this writer.
    version.bump();
    // The old contents are freed here, outside the lock.
}

// ---- Watcher ----------------------------------------------------------------

// inotify on every directory below a root, symbolic links to directories
// followed; new directories are watched as they appear.
class Watcher {
public:
    ~Watcher() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool open() {
        // Non-blocking mode is required: read_all reads until the queue is empty and would
        // otherwise hang there, out of reach of the stop signal.
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        return fd_ >= 0;
    }
    int fd() const { return fd_; }

    // Watches `dir` and everything below it. False when the system refused a
    // watch for lack of resources (the watch limit); directories that vanish
    // or cannot be read are passed over.
    bool watch_tree(const std::string& dir) {
        // Device and inode identify a directory however it was reached, which ends cycles such as
        // a link pointing back to its own parent.
        std::set<std::pair<dev_t, ino_t>> visited;
        std::vector<std::string> todo{dir};
        bool complete = true;
        while (!todo.empty()) {
            std::string path = std::move(todo.back());
            todo.pop_back();
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            if (!visited.emplace(st.st_dev, st.st_ino).second) continue;
            // The watch is set before the directory is read. A subdirectory made in between then
            // shows up in the reading or as an event; in the other order it could be missed by
            // both.
            int wd = ::inotify_add_watch(fd_, path.c_str(), kMask);
            if (wd < 0) {
                if (errno == ENOSPC || errno == ENOMEM) complete = false;
                continue;
            }
            // Adding a watch to a directory already watched returns the same descriptor, so this
            // also refreshes the stored path after a rename.
            dirs_[wd] = path;
            DIR* d = ::opendir(path.c_str());
            if (!d) continue;
            while (const dirent* e = ::readdir(d)) {
                std::string_view name = e->d_name;
                if (name == "." || name == "..") continue;
                // Links and unknown types are queued unseen; the stat at the top of the loop drops
                // whatever is not a directory.
                if (e->d_type == DT_DIR || e->d_type == DT_LNK || e->d_type == DT_UNKNOWN)
                    todo.push_back(path + "/" + std::string(name));
            }
            ::closedir(d);
        }
        return complete;
    }

    // A kernel watch follows the directory, not its name. After a move away, events would
    // otherwise still be reported under the old path.
    void unwatch_tree(const std::string& dir) {
        for (auto it = dirs_.begin(); it != dirs_.end();) {
            // The slash test keeps siblings apart: for "/w/src", "/w/src/a" has "/" at index 6 and
            // goes, "/w/srcs" has "s" there and stays.
            if (it->second == dir || (it->second.starts_with(dir) && it->second[dir.size()] == '/')) {
                ::inotify_rm_watch(fd_, it->first);
                // The IN_IGNORED record that the removal queues later finds no entry and has no
                // further effect.
                it = dirs_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Every event queued now, without waiting. `overflow` is set when the
    // kernel dropped events. `complete` turns false when a new directory could
    // not be watched.
    void read_all(std::vector<Event>& out, bool& overflow, bool& complete) {
        alignas(inotify_event) char buf[65536];
        while (true) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // Normally the end of the queue, reported as EAGAIN; any other error ends the reading
            // as well.
            if (n <= 0) return;
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                // Records vary in length: the name that follows the header, padding included,
                // takes `len` bytes.
                p += sizeof(inotify_event) + ev->len;
                // Tested before the lookup, because an overflow record belongs to no watch and
                // would be dropped there unnoticed.
                if (ev->mask & IN_Q_OVERFLOW) {
                    overflow = true;
                    continue;
                }
                // The kernel has already ended this watch, for example because the directory was
                // deleted, so only the table entry is left to remove.
                if (ev->mask & IN_IGNORED) {
                    dirs_.erase(ev->wd);
                    continue;
                }
                auto dir = dirs_.find(ev->wd);
                if (dir == dirs_.end()) continue;
                std::string path = dir->second;
                // A record without a name concerns the watched directory itself.
                if (ev->len > 0) path += "/" + std::string(ev->name);
                if (ev->mask & IN_ISDIR) {
                    // watch_tree stands on the left of && so that it still runs once `complete` is
                    // false; swapped, later directories would go unwatched.
                    if (ev->mask & (IN_CREATE | IN_MOVED_TO)) complete = watch_tree(path) && complete;
                    if (ev->mask & IN_MOVED_FROM) unwatch_tree(path);
                }
                out.push_back({kind_of(ev->mask), {std::move(path)}});
            }
        }
    }

private:
    static constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                           IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

    // The first matching group decides. IN_MOVE_SELF falls through to Other and is not acted on; a
    // move within the tree is reported by the parent's watch.
    static Kind kind_of(std::uint32_t mask) {
        if (mask & (IN_CREATE | IN_MOVED_TO)) return Kind::Create;
        if (mask & (IN_MODIFY | IN_ATTRIB)) return Kind::Modify;
        if (mask & (IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF)) return Kind::Remove;
        if (mask & (IN_ACCESS | IN_OPEN | IN_CLOSE)) return Kind::Access;
        return Kind::Other;
    }

    int fd_ = -1;
    std::unordered_map<int, std::string> dirs_;
};

bool acted_on(Kind kind) { return kind == Kind::Create || kind == Kind::Modify || kind == Kind::Remove; }

// Applies one batch; returns the new `from_git`.
bool apply_events(const Context& ctx, detail::Shared& shared, Bumper& version, const std::vector<Event>& batch,
                  std::unique_ptr<gitignore::Matcher>& matcher, bool from_git) {
    // In git mode the events serve only as a signal: the first one that matters causes a full new
    // listing, which covers the rest of the batch.
    if (from_git) {
        for (const Event& ev : batch) {
            if (!acted_on(ev.kind)) continue;
            auto [map, git] = rebuild_index(ctx, *matcher);
            replace_index(shared, version, std::move(map));
            // False when git failed this time and the tree was walked instead. From then on
            // changes are applied path by path, and git is not tried again.
            return git;
        }
        return true;
    }

    for (const Event& ev : batch) {
        if (!acted_on(ev.kind)) continue;

        bool rewalked = false;
        for (const std::string& path : ev.paths) {
            auto rel = below(ctx.root, path);
            // A changed ignore file can show or hide paths anywhere in the tree, so the matcher is
            // rebuilt and everything walked again.
            if (rel && is_ignore_file(*rel)) {
                matcher = ignore_matcher(ctx);
                PathMap map;
                walk(ctx, *matcher, "", map);
                replace_index(shared, version, std::move(map));
                rewalked = true;
                break;
            }
        }
        if (rewalked) continue;

        // Both lists are filled before the lock is taken, so readers never wait for disk access.
        std::vector<std::string> removed;
        PathMap added;
        for (const std::string& path : ev.paths) {
            auto rel_view = below(ctx.root, path);
            if (!rel_view) continue;
            std::string rel(*rel_view);
            // The disk decides, not the kind of event: a file created and deleted again before
            // this point is handled as a removal.
            Stat st = stat_follow(path);
            if (!st.exists) {
                if (auto text = display_path(rel)) removed.push_back(std::move(*text));
                continue;
            }
            // New directories are matched with fresh ignore files.
            if (st.is_dir) matcher = ignore_matcher(ctx);
            // walk skips ".git" and ignored entries only among the names it reads, not for its
            // starting path, so both tests must be made here.
            if (has_git_component(rel)) continue;
            if (matcher->excluded(rel, st.is_dir)) continue;
            walk(ctx, *matcher, rel, added);
        }
        if (removed.empty() && added.empty()) continue;

        bool changed = false;
        {
            std::unique_lock lock(shared.mutex);
            PathMap& paths = shared.paths;
            for (const std::string& r : removed) {
                std::size_t before = paths.size();
                // The path may have been a directory, whose contents go too. With "src", "src.c"
                // and "src/a" in the map, removing "src" erases "src" and "src/a" and leaves
                // "src.c".
                paths.erase(r);
                std::string prefix = r + "/";
                auto it = paths.lower_bound(prefix);
                while (it != paths.end() && it->first.starts_with(prefix)) it = paths.erase(it);
                changed = changed || paths.size() != before;
            }
            for (auto& [key, is_dir] : added) {
                auto [it, inserted] = paths.try_emplace(key, is_dir);
                // The path was replaced by one of the other kind, such as a file by a directory of
                // the same name.
                if (!inserted && it->second != is_dir) {
                    it->second = is_dir;
                    changed = true;
                }
                changed = changed || inserted;
            }
        }
        // Saving a file that is already listed changes nothing in the map, so nobody is woken.
        if (changed) version.bump();
    }
    return false;
}

void log_no_live_updates(const std::string& root, int err) {
    obs::write(obs::Level::Warn, kTarget, "file watch unavailable, the file index will not follow changes",
             {{"root", root}, {"err", std::string(std::strerror(err))}});
}

// The index thread.
void watch_files(const Context& ctx, const std::shared_ptr<detail::Shared>& shared, Bumper& version, int stop_fd) {
    Watcher watcher;
    bool live = watcher.open();
    int err = errno;
    // The watches come before the first listing, so a change made while listing waits in the queue
    // and is applied afterwards.
    if (live && !watcher.watch_tree(ctx.root)) {
        live = false;
        err = ENOSPC;
    }
    if (!live) log_no_live_updates(ctx.root, err);

    auto matcher = ignore_matcher(ctx);
    auto [first, from_git] = rebuild_index(ctx, *matcher);
    // A stop may have cut the walk short, so the partial map is not published.
    if (ctx.stop->load()) return;
    replace_index(*shared, version, std::move(first));
    // Without watches the first listing stands as it is; the thread ends, and its sender goes with
    // it.
    if (!live) return;

    bool complete = true;
    // The warning is given once, although `complete` stays false for the rest of the loop.
    bool warned = false;
    std::vector<Event> batch;
    while (!ctx.stop->load()) {
        // Waits without a time limit, so a stop has to arrive through the event descriptor;
        // setting the flag alone would not wake this thread.
        pollfd fds[2] = {{watcher.fd(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        batch.clear();
        bool overflow = false;
        watcher.read_all(batch, overflow, complete);
        if (!complete && !warned) {
            warned = true;
            log_no_live_updates(ctx.root, ENOSPC);
        }
        if (overflow) {
            // Events were lost: start over from a full listing.
            watcher.watch_tree(ctx.root);
            matcher = ignore_matcher(ctx);
            PathMap map;
            if (from_git) {
                std::tie(map, from_git) = rebuild_index(ctx, *matcher);
            } else {
                // Once the index has left git mode, a new listing is always a walk.
                walk(ctx, *matcher, "", map);
            }
            replace_index(*shared, version, std::move(map));
            continue;
        }
        if (!batch.empty()) from_git = apply_events(ctx, *shared, version, batch, matcher, from_git);
    }
}

}  // namespace

// ---- FileIndex ----------------------------------------------------------------

namespace detail {

struct Worker {
    std::atomic<bool> stop{false};
    int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread thread;

    ~Worker() {
        // The flag stops a walk under way and the write wakes poll. The descriptor is closed only
        // after the join, as the thread may still be polling it.
        stop.store(true);
        if (stop_fd >= 0) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(stop_fd, &one, sizeof one);
        }
        if (thread.joinable()) thread.join();
        if (stop_fd >= 0) ::close(stop_fd);
    }
};

// The ranking thread: takes the newest request, ranks it under the read
// lock and publishes the result unless a newer request stopped it.
struct Ranker {
    struct Request {
        std::uint64_t serial = 0;
        std::string query;
        std::size_t limit = 0;
    };

    Ranker(std::shared_ptr<Shared> shared, rt::WatchSender<Ranking> tx) : shared_(std::move(shared)), tx_(std::move(tx)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Ranker() {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex, so it cannot fall between the thread's check of the condition
            // and its going to sleep, which would lose the wake-up.
            quit_ = true;
            running_.request_stop();
        }
        wake_.notify_one();
        thread_.join();
    }

    void request(std::uint64_t serial, std::string query, std::size_t limit) {
        {
            std::lock_guard lock(mutex_);
            running_.request_stop();
            // There is one slot, not a queue: a request that has not been started is replaced by
            // the newer one.
            wanted_ = Request{serial, std::move(query), limit};
        }
        wake_.notify_one();
    }

    void request_stop() {
        std::lock_guard lock(mutex_);
        running_.request_stop();
        wanted_.reset();
    }

private:
    void run() {
        ::pthread_setname_np(::pthread_self(), "file-index-rank");
        std::unique_lock lock(mutex_);
        while (true) {
            // The condition is tested before sleeping, so a request made before the thread got
            // here is not lost.
            wake_.wait(lock, [this] { return quit_ || wanted_; });
            if (quit_) return;
            Request next = std::move(*wanted_);
            wanted_.reset();
            // A stop source cannot be reset, so each request gets a new one. It is replaced under
            // the mutex, so a later stop reaches this ranking.
            running_ = std::stop_source();
            const std::stop_token stop = running_.get_token();
            // Released while ranking so that new requests can come in. FileIndex::request calls
            // request_stop with the read lock held, so this thread must not wait for that lock
            // while holding the mutex.
            lock.unlock();
            std::vector<std::string> mentions;
            {
                std::shared_lock read(shared_->mutex);
                mentions = file_match::matching(shared_->paths, next.query, next.limit, stop);
            }
            // A stopped ranking returns an empty list that is no answer. A request arriving just
            // after this test can still let an older result out, which its serial reveals.
            if (!stop.stop_requested()) tx_.send(Ranking{next.serial, std::move(next.query), std::move(mentions)});
            lock.lock();
        }
    }

    std::shared_ptr<Shared> shared_;
    rt::WatchSender<Ranking> tx_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Request> wanted_;
    std::stop_source running_;
    bool quit_ = false;
    std::thread thread_;  // last: started once the rest is in place
};

}  // namespace detail

FileIndex::FileIndex(const asio::any_io_executor& ex, VersionReceiver version, std::size_t rank_in_place)
    : shared_(std::make_shared<detail::Shared>()), version_(std::move(version)), rank_in_place_(rank_in_place) {
    // The sender is parked in ranker_tx_ until the first large request moves it into the Ranker.
    auto [tx, rx] = rt::watch<Ranking>(ex, Ranking{});
    rankings_ = std::move(rx);
    ranker_tx_ = std::move(tx);
}

FileIndex::FileIndex(FileIndex&&) noexcept = default;
FileIndex& FileIndex::operator=(FileIndex&&) noexcept = default;
// Defaulted here, where the detail types are complete, as unique_ptr needs. Members go in reverse
// order: the index thread is joined first, then the ranking thread.
FileIndex::~FileIndex() = default;

std::shared_mutex& FileIndex::mutex() const { return shared_->mutex; }
const PathMap& FileIndex::paths() const { return shared_->paths; }

FileIndex FileIndex::start(const asio::any_io_executor& ex, std::optional<std::filesystem::path> root,
                           Options options) {
    auto [tx, rx] = rt::watch<std::uint64_t>(ex, 0);
    // rank_in_place is read here, before the options are moved into the Context.
    FileIndex index(ex, std::move(rx), options.rank_in_place);
    // Without a root, or when the thread cannot run, the sender goes at once
    // and the receiver sees the watch closed.
    if (!root) return index;
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(*root, ec);
    std::string text = (ec ? *root : abs).lexically_normal().generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();

    auto worker = std::make_unique<detail::Worker>();
    if (worker->stop_fd < 0) return index;
    Context ctx{text, std::move(options), &worker->stop};
    try {
        // The closure owns the sender, so the watch closes when the thread function is done, or at
        // once if the thread cannot be started.
        worker->thread = std::thread([ctx = std::move(ctx), shared = index.shared_, stop_fd = worker->stop_fd,
                                      version = Bumper{std::move(tx)}]() mutable {
            // Thread names are limited to 15 bytes.
            ::pthread_setname_np(::pthread_self(), "file-index-watc");
            // An exception leaving a thread function would end the whole process.
            try {
                watch_files(ctx, shared, version, stop_fd);
            } catch (const std::exception& e) {
                obs::write(obs::Level::Error, kTarget, "file index thread failed", {{"err", e.what()}});
            }
        });
    } catch (const std::system_error&) {
        return index;
    }
    index.worker_ = std::move(worker);
    return index;
}

std::vector<std::string> FileIndex::matching(std::string_view query, std::size_t limit) const {
    std::shared_lock lock(shared_->mutex);
    return file_match::matching(shared_->paths, query, limit);
}

std::optional<std::vector<std::string>> FileIndex::request(std::string query, std::size_t limit) {
    // Requests answered in place are counted too, so a ranking published late for an older query
    // does not match last_request().
    ++requests_;
    {
        std::shared_lock lock(shared_->mutex);
        // With a limit of 32000, an index of 32000 entries is ranked here and one of 32001 goes to
        // the thread.
        if (shared_->paths.size() <= rank_in_place_) {
            // A ranking still under way answers an older query: stop it.
            if (ranker_) ranker_->request_stop();
            return file_match::matching(shared_->paths, query, limit);
        }
    }
    if (!ranker_) ranker_ = std::make_unique<detail::Ranker>(shared_, std::move(ranker_tx_));
    ranker_->request(requests_, std::move(query), limit);
    return std::nullopt;
}

}  // namespace qarv::utils::file_index
