// Stand-in helper programs for the tests of the spawn paths. The fixture makes
// a trusted folder of recording stand-ins and a workspace folder, which is the
// working folder while it lives; PATH is ":.:<trusted>:" (empty and relative
// entries around the trusted one, as a careless PATH has them). A `.env` file
// loaded into the process defines kDotenvOnly, which no child may see.
//
//   StandIns s;
//   s.add("git");                         // records argv and environment
//   s.plant("git");                       // a program in the workspace
//   ... start "git" through the code under test ...
//   s.wait_for("git");  s.argv("git");  s.env("git");  s.planted_ran("git") == false
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch.hpp"

namespace qarv::test {

class StandIns {
public:
    // Defined only by the `.env` file of the fixture's program home.
    static constexpr const char* kDotenvOnly = "QARV_TEST_DOTENV_ONLY";
    static constexpr const char* kDotenvValue = "dotenv-secret-4f1c9a";
    // Set in the process environment itself: every child keeps it.
    static constexpr const char* kInherited = "QARV_TEST_INHERITED";

    StandIns();
    ~StandIns();
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;

    // A stand-in in the trusted folder: writes its argv (one per line, argv[0]
    // first) and its environment ("NAME=value" lines), then runs `tail`.
    void add(const std::string& name, const std::string& tail = "");
    // A program of the same name in the workspace that marks that it ran.
    void plant(const std::string& name);

    // Waits up to 10 s for the stand-in to have recorded; false when it did not.
    bool wait_for(const std::string& name) const;
    std::optional<std::vector<std::string>> argv(const std::string& name) const;
    std::optional<std::vector<std::string>> env(const std::string& name) const;
    // The value of `var` in the stand-in's recorded environment.
    std::optional<std::string> env_value(const std::string& name, const std::string& var) const;
    bool planted_ran(const std::string& name) const;

    const std::filesystem::path& trusted() const { return trusted_; }
    const std::filesystem::path& workspace() const { return workspace_; }

private:
    ScratchDir dir_;
    std::filesystem::path trusted_;
    std::filesystem::path workspace_;
    std::filesystem::path home_;
    ScopedEnv path_;
    ScopedEnv qarv_home_;
    ScopedEnv dotenv_only_;
    ScopedEnv inherited_;
    std::optional<ScopedCwd> cwd_;
};

}  // namespace qarv::test
