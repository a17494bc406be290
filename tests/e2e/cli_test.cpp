// The real binary's command-line exits: output streams and statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// `status` is the exit code of the shell that ran the program, or -1 if that shell did not exit
// normally.
struct CliOutcome {
    int status;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as empty text, the same as a file with nothing in it.
std::string slurp(const std::filesystem::path& file) {
    std::string text;
    if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
        std::array<char, 4096> buf;
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) text.append(buf.data(), n);
        std::fclose(f);
    }
    return text;
}

// Runs `qarv {args}` through the shell; `prefix` is shell text put before the
// program (variable assignments, a `cd`).
CliOutcome run_qarv(const std::string& args, const std::string& prefix = "") {
    auto dir = std::filesystem::temp_directory_path();
    // The process id keeps test processes running side by side apart. Calls within one process
    // reuse the same two names, so they must not overlap.
    auto tag = std::to_string(::getpid());
    auto out = dir / ("qarv-e2e-cli-" + tag + ".out");
    auto err = dir / ("qarv-e2e-cli-" + tag + ".err");
    // The unset comes before `prefix`, so an inherited QARV_CWD is dropped while one set by the
    // caller still reaches the program. The redirections bind to the last command only, which is
    // qarv even when `prefix` chains others with `&&`.
    std::string command = "unset QARV_CWD; " + prefix + " " + QARV_BIN + " " + args + " </dev/null >" + out.native() +
                          " 2>" + err.native();
    int raw = std::system(command.c_str());
    // `raw` is a wait status, not an exit code: on Linux an exit with 2 arrives as 512, and
    // WEXITSTATUS turns it back into 2. Both files must be read before the removal below.
    CliOutcome run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
}

TEST(CliBinary, VersionAndWorkdir) {
    CliOutcome version = run_qarv("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "qarv 2.26.0\n");
    EXPECT_EQ(version.err, "");

    CliOutcome missing = run_qarv("--workdir /nope");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    // `rfind(text, 0) == 0` tests for a prefix, so the reason after the last colon may vary.
    EXPECT_EQ(missing.err.rfind("--workdir does not exist or is not a directory: /nope: ", 0), 0u) << missing.err;

    CliOutcome usage = run_qarv("-c --resume");
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.out, "");
    EXPECT_NE(usage.err.find("Usage: qarv"), std::string::npos);

    CliOutcome from_env = run_qarv("", "QARV_CWD=/nope");
    EXPECT_EQ(from_env.status, 1);
    EXPECT_EQ(from_env.err.rfind("--workdir does not exist or is not a directory: /nope: ", 0), 0u) << from_env.err;

    // "~" is the home directory, so start-up gets past the directory change and
    // stops only at the terminal, which a redirected run does not have.
    CliOutcome home = run_qarv("--workdir '~'", "HOME=/");
    EXPECT_EQ(home.status, 1) << home.err;
    // This message is expected on standard output, unlike the other errors here.
    EXPECT_EQ(home.out.rfind("Error: initialize terminal: ", 0), 0u) << home.out;

    auto gone = std::filesystem::temp_directory_path() / ("qarv-e2e-gone-" + std::to_string(::getpid()));
    std::filesystem::create_directories(gone);
    // The shell enters the directory, removes it and starts qarv there; if either step fails, `&&`
    // keeps qarv from starting.
    CliOutcome deleted = run_qarv("", "cd " + gone.native() + " && rmdir " + gone.native() + " &&");
    EXPECT_EQ(deleted.status, 1);
    EXPECT_EQ(deleted.err,
              "Error: Current working directory no longer exists.\n\nThe directory you started qarv from has been "
              "deleted. Please change to an existing directory and try again, or use --workdir to specify a working "
              "directory.\n");

    CliOutcome mcp = run_qarv("mcp remove srv");
    EXPECT_EQ(mcp.status, 1);
    EXPECT_EQ(mcp.err.rfind("qarv mcp: ", 0), 0u);
}

}  // namespace
