/*
 * Creates directories, replaces files by way of a temporary one, and reads files whole, with
 * failures returned as an Error that pairs the attempted step with the system's reason. In
 * write_atomic the order matters: the data is written, synced and closed before the rename makes
 * it visible under the target name.
 */
#include "common/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace qarv::fs {
namespace {

Error sys_error(std::string what, int err) { return Error(std::move(what), std::strerror(err)); }

}  // namespace

tl::expected<void, Error> create_dirs(const std::filesystem::path& dir, mode_t mode) {
    if (dir.empty()) return {};
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return {};
    // Ancestors are made first, from the top down. The root is its own parent, so the comparison
    // with dir is what ends the recursion there.
    if (auto parent = dir.parent_path(); !parent.empty() && parent != dir) {
        if (auto r = create_dirs(parent, mode); !r) return r;
    }
    // EEXIST is accepted because another process may create the directory after the check above.
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
        return tl::unexpected(sys_error("create directory " + dir.string(), errno));
    return {};
}

tl::expected<void, Error> write_atomic(const std::filesystem::path& path, std::string_view data,
                                       mode_t mode) {
    std::random_device rd;
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = path.string() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(rd());
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // A name already taken is retried with a new random number, up to 16 tries in all; other
        // errors end at once.
        if (fd < 0 && errno != EEXIST) return tl::unexpected(sys_error("create " + tmp, errno));
    }
    if (fd < 0) return tl::unexpected(Error("create temporary file for " + path.string()));
    auto fail = [&](std::string what) {
        // Saved first, since close and unlink may overwrite errno.
        int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return tl::unexpected(sys_error(std::move(what), err));
    };
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("write " + tmp);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) return fail("sync " + tmp);
    // This failure does not go through fail, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return tl::unexpected(sys_error("close " + tmp, err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return tl::unexpected(sys_error("rename " + tmp + " to " + path.string(), err));
    }
    return {};
}

tl::expected<std::string, Error> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(sys_error("open " + path.string(), errno));
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            // What was read so far is dropped; the caller gets the whole content or an error.
            return tl::unexpected(sys_error("read " + path.string(), err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace qarv::fs
