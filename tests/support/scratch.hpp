// Test helpers: a scratch directory removed afterwards, reading a whole file,
// whether a process is gone, an environment variable set (or unset) and the
// working folder changed for one scope, and running one coroutine to its end.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace qarv::test {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes `bytes` to a file inside the directory and returns its path.
    std::filesystem::path write(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path path_;
};

// The whole file, or "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// True when `pid` no longer exists or is a zombie nobody reaps (as in a container).
bool process_gone(pid_t pid);

class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// The working folder changed for one scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& dir);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::filesystem::path saved_;
};

// Runs `task` on `io` until it has finished (or `limit` has passed, which throws
// instead of hanging the test) and returns its result.
template <typename T>
T run_to_end(asio::io_context& io, asio::awaitable<T> task,
             std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto result = asio::co_spawn(io, std::move(task), asio::use_future);
    io.restart();
    io.run_for(limit);
    if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        throw std::runtime_error("task did not finish");
    return result.get();
}

}  // namespace qarv::test
