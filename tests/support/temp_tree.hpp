// Temporary directory trees and a way to run git in them, for the file index
// and ignore-rule tests. git runs without the user's or the system's
// configuration so that the machine's settings cannot change results.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace qarv::test {

class TempTree {
public:
    TempTree() {
        ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        std::string tmpl = (std::filesystem::temp_directory_path() / "qarv-tree-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
    }
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // A file with its parent directories; a path ending in "/" is a directory.
    void add(const std::string& rel, const std::string& text = "x") const {
        std::filesystem::path p = root_ / rel;
        if (rel.ends_with('/')) {
            std::filesystem::create_directories(p);
            return;
        }
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    // Runs a shell command in the tree; returns its standard output, failing
    // the test when it exits non-zero.
    std::string sh(const std::string& command) const {
        std::string full = "cd '" + root_.string() + "' && " + command;
        FILE* pipe = ::popen(full.c_str(), "r");
        if (!pipe) throw std::runtime_error("popen failed");
        std::string out;
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
        int status = ::pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        return out;
    }

    void git_init() const {
        sh("git -c core.fsmonitor=false init -q . && git config user.email t@example.com && git config user.name t");
    }

private:
    std::filesystem::path root_;
};

}  // namespace qarv::test
