// `qarv update` with its standard output in a file: the real binary against a
// stand-in package index on 127.0.0.1 and stand-in `uv` scripts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/http_stub.hpp"
#include "support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using qarv::test::HttpStub;

constexpr const char* kConsoleIndexPath = "/simple/zorvane-qarv/";

std::string index_with(const std::string& newest) {
    return R"({"versions":["2.25.0",")" + newest + R"("],"files":[{"filename":"zorvane_qarv-)" + newest +
           R"(.tar.gz"}]})";
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ConsoleCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        tls = qarv::test::make_test_certificate(scratch.path().string());
        if (!tls) GTEST_SKIP() << "openssl is not available";
        server.emplace(*tls);
        fs::create_directories(scratch.path() / "bin");
        fs::create_directories(scratch.path() / "home");
    }
    // Runs `qarv update` with a clean environment; its exit status.
    int run_update() {
        const fs::path out = scratch.path() / "out";
        const std::string command = "cd / && env -i HOME='" + (scratch.path() / "home").string() + "' QARV_HOME='" +
                                    (scratch.path() / "home").string() + "' PATH='" +
                                    (scratch.path() / "bin").string() + ":/usr/bin:/bin' SSL_CERT_FILE='" +
                                    tls->cert_file + "' QARV_PACKAGE_INDEX_URL='" + server->base() +
                                    "' QARV_TEST_DISABLE_KEYRING=1 '" + std::string(QARV_BIN) + "' update > '" +
                                    out.string() + "' 2>/dev/null";
        const int status = std::system(command.c_str());
        printed = slurp(out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A uv install of the binary under test: the receipt names it as an entry point.
    void uv_install(const std::string& requirement, const std::string& outdated_line) {
        const fs::path tools = scratch.path() / "tools";
        fs::create_directories(tools / "zorvane-qarv");
        std::ofstream(tools / "zorvane-qarv" / "uv-receipt.toml")
            << "[tool]\nrequirements = [" << requirement << "]\n[[tool.entrypoints]]\nname = \"qarv\"\n"
            << "install-path = \"" << fs::canonical(QARV_BIN).string() << "\"\n";
        const fs::path uv = scratch.path() / "bin" / "uv";
        std::ofstream(uv) << "#!/bin/sh\n[ \"$2\" = dir ] && { echo '" << tools.string() << "'; exit 0; }\n"
                          << "echo '" << outdated_line << "'\n";
        fs::permissions(uv, fs::perms::owner_all);
    }

    qarv::test::ScratchDir scratch;
    std::optional<HttpStub::Tls> tls;
    std::optional<HttpStub> server;
    std::string printed;
};

TEST_F(ConsoleCheckTest, PackageIndexAnswers) {
    const struct {
        const char* name;
        int status;
        std::string body;
        int exit;
        std::string printed;
    } cases[] = {
        {"up to date", 200, index_with("2.26.0"), 0, "Qarv is already up to date (2.26.0).\n"},
        {"index failure", 500, "", 1,
         "✗ Update check failed: Unexpected response received while checking for updates.\n"},
        // No terminal to show the dialog on: nothing printed, nothing decided.
        {"newer release without a terminal", 200, index_with("2.27.0"), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->on("GET", kConsoleIndexPath, {{.status = c.status, .body = c.body}});
        EXPECT_EQ(run_update(), c.exit);
        EXPECT_EQ(printed, c.printed);
    }
    // The console check always asks: three runs, three requests.
    EXPECT_EQ(server->requests().size(), 3u);
    EXPECT_EQ(slurp(scratch.path() / "home" / "cache.toml").find("dismissed_version"), std::string::npos);
}

TEST_F(ConsoleCheckTest, UvInstallsFromGitAndPinned) {
    uv_install(R"({ name = "zorvane-qarv", git = "https://g.example/q" })", "");
    EXPECT_EQ(run_update(), 0);
    EXPECT_EQ(printed,
              "Qarv was installed from git; uv cannot check for updates to it.\n"
              "  Update by running: uv tool upgrade zorvane-qarv\n");
    uv_install(R"({ name = "zorvane-qarv", specifier = "==2.26.0" })", "zorvane-qarv v2.26.0 [latest: v2.27.0]");
    EXPECT_EQ(run_update(), 0);
    EXPECT_EQ(printed,
              "Qarv 2.27.0 is available, but your uv install is pinned to ==2.26.0.\n"
              "  Update by running: uv tool install zorvane-qarv\n");
    EXPECT_TRUE(server->requests().empty());
}

}  // namespace
