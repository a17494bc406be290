// Worktree fixtures for qarv-replay, and standard error captured into a file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "server/json.hpp"
#include "support/scratch.hpp"

namespace qarv::worktree_gate::testing {

using server::json::Json;

// A fixture under tests/fixtures/replay, by its relative path.
inline Json replay_fixture(const std::string& relative) {
    std::ifstream in(std::string(QARV_FIXTURES_DIR) + "/replay/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
}
inline Json worktree_fixture(const std::string& name) { return replay_fixture("worktree/" + name); }

// While alive, everything written to file descriptor 2 goes to a file.
class StderrCapture {
public:
    explicit StderrCapture(const std::filesystem::path& file) : path_(file) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Stops capturing and returns what was written.
    std::string text() {
        restore();
        std::ifstream in(path_);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::filesystem::path path_;
    int saved_ = -1;
};

}  // namespace qarv::worktree_gate::testing
