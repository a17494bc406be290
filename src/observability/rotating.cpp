/*
 * Opens a private log file and appends to it, emptying it when the next write would reach the byte
 * cap. RotatingFile::open works in a fixed order: it makes the folders, opens the one holding the
 * log, then opens the log relative to that folder's descriptor, so that the checks and the later
 * writes concern the same objects and not whatever a name leads to afterwards. The object then
 * owns one descriptor and tracks the length in size_, which write compares with the cap without
 * asking the system again.
 */
#include "observability/rotating.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <utility>

#include "common/fd_io.hpp"

namespace qarv::observability::rotating {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Creates every missing directory above `file`, each with mode 0700.
std::error_code create_parents(const std::filesystem::path& file) {
    const std::filesystem::path parent = file.parent_path();
    if (parent.empty()) return {};
    std::filesystem::path at;
    // Goes down from the top: for "/h/logs/a.log" it tries "/", "/h" and "/h/logs". EEXIST is also
    // what a plain file in the way gives, so the stat below makes sure that the parent is a
    // directory.
    for (const auto& part : parent) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
    }
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0) return last_error();
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    return {};
}

tl::unexpected<OpenError> failed(std::error_code code) { return tl::unexpected(OpenError{code, {}}); }
tl::unexpected<OpenError> refused(std::string why) {
    return tl::unexpected(OpenError{std::make_error_code(std::errc::permission_denied), std::move(why)});
}

std::optional<std::string> unsafe_owner_or_mode(const std::filesystem::path& folder, const struct stat& st) {
    if (st.st_uid != ::geteuid()) return folder.string() + " belongs to another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return folder.string() + " may be written by other users";
    return std::nullopt;
}

// errno stays as the last attempt set it, and callers read it right after a failure. `mode`
// matters only together with O_CREAT.
int open_retrying(int dir, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dir, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The folder holding the log, opened without following a link, when it is private.
tl::expected<fd_io::UniqueFd, OpenError> open_folder(const std::filesystem::path& folder) {
    // The lstat lets the refusal name a link, and O_NOFOLLOW covers one put there after it. Owner
    // and mode come from fstat on the descriptor, so they describe the folder that was really
    // opened.
    struct stat named {};
    if (::lstat(folder.c_str(), &named) != 0) return failed(last_error());
    if (S_ISLNK(named.st_mode)) return refused(folder.string() + " is a symbolic link");
    fd_io::UniqueFd dir(open_retrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return failed(last_error());
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return failed(last_error());
    if (auto why = unsafe_owner_or_mode(folder, st)) return refused(std::move(*why));
    return dir;
}

// A file this user could only have made for the log: regular, theirs, one link.
bool plain_file(const struct stat& st) {
    // A link count above 1 means that the same data is also reachable under another name, which
    // emptying the log would destroy.
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// Opens the log inside `dir` for appending: a new file (made 0600 whatever the
// umask), or an existing plain file, checked before it is opened (a FIFO or a
// device is never opened) and again once it is.
tl::expected<fd_io::UniqueFd, OpenError> open_log(int dir, const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    // O_EXCL fails with EEXIST when the name exists in any form, a dangling link included, so a
    // descriptor here belongs to a file made by this call.
    fd_io::UniqueFd created(open_retrying(dir, name.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
    if (created.get() >= 0) {
        ::fchmod(created.get(), 0600);
        return created;
    }
    // errno has to be read before the strings below are built, since their allocations may change
    // it.
    if (errno != EEXIST) return failed(last_error());
    const std::string symlink = path.string() + " is a symbolic link";
    const std::string not_plain = path.string() + " is not a plain file of this user";
    struct stat named {};
    if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return failed(last_error());
    if (S_ISLNK(named.st_mode)) return refused(symlink);
    if (!plain_file(named)) return refused(not_plain);
    // O_NONBLOCK keeps the open from hanging should the name have become a FIFO since the check.
    // The flag is taken off again once the file has passed.
    fd_io::UniqueFd existing(open_retrying(dir, name.c_str(), kFlags | O_NONBLOCK));
    if (existing.get() < 0) {
        if (errno == ELOOP) return refused(symlink);
        return failed(last_error());
    }
    struct stat st {};
    if (::fstat(existing.get(), &st) != 0) return failed(last_error());
    // The same inode on the same device shows that the opened file is the one examined by name.
    if (!plain_file(st) || st.st_ino != named.st_ino || st.st_dev != named.st_dev) return refused(not_plain);
    ::fcntl(existing.get(), F_SETFL, ::fcntl(existing.get(), F_GETFL) & ~O_NONBLOCK);
    return existing;
}

}  // namespace

std::uint64_t max_bytes() {
    const char* raw = std::getenv("LOG_MAX_BYTES");
    if (!raw) return kDefaultMaxBytes;
    std::string_view text(raw);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return kDefaultMaxBytes;
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return kDefaultMaxBytes;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so that value * 10 + digit cannot wrap. After
        // 1844674407370955161 a digit 5 still fits and gives exactly kMax; a digit 6 lowers the
        // limit to 1844674407370955160, and the default is returned.
        if (value > (kMax - digit) / 10) return kDefaultMaxBytes;
        value = value * 10 + digit;
    }
    return value;
}

RotatingFile::RotatingFile(std::filesystem::path path, std::uint64_t max_bytes, int fd,
                           std::uint64_t size)
    : path_(std::move(path)), max_bytes_(max_bytes), fd_(fd), size_(size) {}

// The source is left with fd_ at -1, which its destructor skips, so the descriptor is closed once.
RotatingFile::RotatingFile(RotatingFile&& other) noexcept
    : path_(std::move(other.path_)),
      max_bytes_(other.max_bytes_),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_) {}

RotatingFile& RotatingFile::operator=(RotatingFile&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed first, or it would leak when fd_ is overwritten.
        // The self-check keeps a self-assignment from closing the one still in use.
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        max_bytes_ = other.max_bytes_;
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

RotatingFile::~RotatingFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> unsafe_folder(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    return unsafe_owner_or_mode(folder, st);
}

tl::expected<RotatingFile, OpenError> RotatingFile::open(std::filesystem::path path, std::uint64_t max_bytes) {
    if (auto ec = create_parents(path)) return failed(ec);
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    auto dir = open_folder(folder);
    if (!dir) return tl::unexpected(std::move(dir.error()));
    auto file = open_log(dir->get(), path);
    if (!file) return tl::unexpected(std::move(file.error()));
    // Ownership passes from the UniqueFd to the RotatingFile. The folder's descriptor closes on
    // return, as writing needs only the file's own.
    const int fd = file->release();
    struct stat st {};
    const std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return RotatingFile(std::move(path), max_bytes, fd, size);
}

tl::expected<std::size_t, std::error_code> RotatingFile::write(std::string_view bytes) {
    // Reaching the cap exactly counts: with a cap of 100 and 60 bytes in the file, 39 more are
    // appended, while 40 empty it first. A text longer than the cap is still written after the
    // emptying, and a cap of 0 skips the test.
    if (max_bytes_ > 0 && size_ + bytes.size() >= max_bytes_) {
        // The file checked at the opening, not whatever the path names by now;
        // appending writes start again at its new end.
        if (::ftruncate(fd_, 0) != 0) return tl::unexpected(last_error());
        size_ = 0;
    }
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) return tl::unexpected(last_error());
    // Counts what the system accepted, which may be less than was asked for; write_all sends the
    // rest.
    size_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
}

tl::expected<void, std::error_code> RotatingFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = write(bytes);
        if (!n) {
            // The system category maps EINTR to this portable condition, so the comparison works
            // for codes made by last_error.
            if (n.error() == std::errc::interrupted) continue;
            return tl::unexpected(n.error());
        }
        // Without this, a write that accepts nothing would repeat forever.
        if (*n == 0) return tl::unexpected(std::make_error_code(std::errc::io_error));
        bytes.remove_prefix(*n);
    }
    return {};
}

}  // namespace qarv::observability::rotating
