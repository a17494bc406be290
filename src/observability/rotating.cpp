#include "observability/rotating.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <utility>

namespace qarv::observability::rotating {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Creates every missing directory above `file`, each with mode 0700.
std::error_code create_parents(const std::filesystem::path& file) {
    const std::filesystem::path parent = file.parent_path();
    if (parent.empty()) return {};
    std::filesystem::path at;
    for (const auto& part : parent) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
    }
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0) return last_error();
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    return {};
}

int open_file(const std::filesystem::path& path, int mode_flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode_flags, 0600);
    } while (fd < 0 && errno == EINTR);
    // A file left by an older run may be readable by others; ours never is.
    if (fd >= 0) ::fchmod(fd, 0600);
    return fd;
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
        if (value > (kMax - digit) / 10) return kDefaultMaxBytes;
        value = value * 10 + digit;
    }
    return value;
}

RotatingFile::RotatingFile(std::filesystem::path path, std::uint64_t max_bytes, int fd,
                           std::uint64_t size)
    : path_(std::move(path)), max_bytes_(max_bytes), fd_(fd), size_(size) {}

RotatingFile::RotatingFile(RotatingFile&& other) noexcept
    : path_(std::move(other.path_)),
      max_bytes_(other.max_bytes_),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_) {}

RotatingFile& RotatingFile::operator=(RotatingFile&& other) noexcept {
    if (this != &other) {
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

tl::expected<RotatingFile, std::error_code> RotatingFile::open(std::filesystem::path path,
                                                               std::uint64_t max_bytes) {
    if (auto ec = create_parents(path)) return tl::unexpected(ec);
    const int fd = open_file(path, O_APPEND);
    if (fd < 0) return tl::unexpected(last_error());
    struct stat st {};
    const std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return RotatingFile(std::move(path), max_bytes, fd, size);
}

tl::expected<std::size_t, std::error_code> RotatingFile::write(std::string_view bytes) {
    if (max_bytes_ > 0 && size_ + bytes.size() >= max_bytes_) {
        const int fd = open_file(path_, O_TRUNC);
        if (fd < 0) return tl::unexpected(last_error());
        ::close(fd_);
        fd_ = fd;
        size_ = 0;
    }
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) return tl::unexpected(last_error());
    size_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
}

tl::expected<void, std::error_code> RotatingFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = write(bytes);
        if (!n) {
            if (n.error() == std::errc::interrupted) continue;
            return tl::unexpected(n.error());
        }
        if (*n == 0) return tl::unexpected(std::make_error_code(std::errc::io_error));
        bytes.remove_prefix(*n);
    }
    return {};
}

}  // namespace qarv::observability::rotating
