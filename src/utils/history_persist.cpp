/*
 * Moves prompts from an in-memory queue to the history file in batches. A recorded prompt is only
 * appended to the queue; a flush copies the queue, re-reads the file, merges, rewrites it through
 * a temporary file and only then drops the batch. write_lock_ admits one flush at a time, while
 * pending_lock_ guards the queue and is free during file work, so recording does not wait for the
 * disk.
 */
#include "utils/history_persist.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "common/fd_io.hpp"
#include "common/fs.hpp"
#include "common/text.hpp"
#include "common/log.hpp"
#include "server/json.hpp"
#include "utils/paths.hpp"

namespace qarv::utils::history_persist {
namespace {

constexpr std::string_view kTarget = "qarv_rs::utils::history_persist";

void warn(std::string_view message, const std::string& err, const std::filesystem::path& file) {
    log::write(log::Level::Warn, kTarget, message,
                       {{"err", err}, {"file", file.string()}});
}

// Holds an exclusive flock on `<history>.lock` for the scope; best effort.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& history) {
        // The lock sits on a side file because replace_file swaps in a new file under the
        // history's name; a lock on the history itself would stay with the replaced one.
        std::string lock = history.string() + ".lock";
        fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            // Waits again when a signal cuts the wait short. After another error the loop ends and
            // the caller goes on without the lock.
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// The process id keeps the temporary files of different processes apart: "qarvhistory" in process
// 42 gives ".qarvhistory.42.tmp".
std::string temp_name(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || !text::is_valid_utf8(name)) name = "history";
    return "." + name + "." + std::to_string(::getpid()) + ".tmp";
}

// Writes `data` to the temporary file next to `path` and renames it over `path`.
tl::expected<void, Error> replace_file(const std::filesystem::path& path, const std::string& data) {
    // Same directory as the target, so the rename stays within one directory and readers see
    // either the old file or the new one.
    std::filesystem::path tmp = path.parent_path() / temp_name(path);
    ::unlink(tmp.c_str());  // a stale file left by a crashed process of the same pid
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return tl::unexpected(Error(std::strerror(errno)));
    if (int err = fd_io::write_all(fd, data); err != 0) {
        ::close(fd);
        ::unlink(tmp.c_str());
        // kWroteNothing is not an errno value, so it is reported as an I/O error.
        return tl::unexpected(Error(std::strerror(err == fd_io::kWroteNothing ? EIO : err)));
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        // Saved first, because unlink may overwrite errno.
        int err = errno;
        ::unlink(tmp.c_str());
        return tl::unexpected(Error(std::strerror(err)));
    }
    return {};
}

}  // namespace

// Line feeds inside an entry are escaped, so a prompt of several lines still takes one file line,
// which the splitting in try_read_entries relies on.
std::string encode_line(const std::string& entry) {
    std::string out;
    server::json::write_string(entry, out);
    return out;
}

std::string decode_line(const std::string& line) {
    // A line that is not valid JSON gives a discarded value instead of an exception. It is then
    // kept as plain text, as is JSON of another type: 42 stays the text "42".
    auto value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (value.is_string()) return value.get<std::string>();
    return line;
}

std::optional<std::filesystem::path> history_file() {
    auto home = paths::qarv_home();
    if (!home) return std::nullopt;
    return *home / "qarvhistory";
}

tl::expected<std::vector<std::string>, Error> try_read_entries(const std::filesystem::path& path) {
    // Only a file that does not exist counts as empty. Other failures must come back as errors, or
    // flush would replace the existing history with just the pending prompts.
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return std::vector<std::string>{};
    auto content = fs::read_file(path);
    if (!content) return tl::unexpected(content.error());
    if (!text::is_valid_utf8(*content)) return tl::unexpected(Error("stream did not contain valid UTF-8"));
    std::vector<std::string> entries;
    std::string_view rest = *content;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        entries.push_back(decode_line(std::string(line)));
    }
    if (entries.size() > kLimit) entries.erase(entries.begin(), entries.end() - kLimit);
    return entries;
}

// With existing a, b, fresh b, c and limit 2, b is skipped, c is appended, and the result is b, c.
std::vector<std::string> merge_entries(std::vector<std::string> existing,
                                       const std::vector<std::string>& fresh, std::size_t limit) {
    for (const auto& e : fresh)
        if (existing.empty() || existing.back() != e) existing.push_back(e);
    if (existing.size() > limit) existing.erase(existing.begin(), existing.end() - limit);
    return existing;
}

Persister::Persister(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}

void Persister::record(std::string text) {
    std::lock_guard lock(pending_lock_);
    pending_.push_back(std::move(text));
}

std::vector<std::string> Persister::pending() const {
    std::lock_guard lock(pending_lock_);
    return pending_;
}

void Persister::flush() {
    if (!path_) return;
    std::lock_guard write(write_lock_);
    std::vector<std::string> batch;
    {
        std::lock_guard lock(pending_lock_);
        // Copied, not moved, so the prompts are still queued if a later step fails.
        batch = pending_;
    }
    if (batch.empty()) return;
    const auto& path = *path_;
    if (auto dir = fs::create_dirs(path.parent_path(), 0700); !dir) {
        warn("history persist failed", dir.error().full(), path);
        return;
    }
    {
        FileLock across_processes(path);
        auto existing = try_read_entries(path);
        if (!existing) {
            warn("history read failed; keeping pending entries", existing.error().full(), path);
            return;
        }
        auto merged = merge_entries(std::move(*existing), batch, kLimit);
        std::string data;
        for (const auto& e : merged) data += encode_line(e) + "\n";
        if (auto replaced = replace_file(path, data); !replaced) {
            warn("history persist failed", replaced.error().full(), path);
            return;
        }
    }
    std::lock_guard lock(pending_lock_);
    // New prompts are added at the back and write_lock_ keeps other flushes out, so the batch is
    // still the front of the queue. If a third prompt arrived while two were written, that one
    // remains.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(batch.size()));
}

}  // namespace qarv::utils::history_persist
