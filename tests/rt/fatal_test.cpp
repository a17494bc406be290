#include "rt/fatal.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace qarv::rt::fatal {
namespace {

// The soft and hard columns of "Max core file size" in /proc/self/limits.
std::pair<std::string, std::string> core_limits() {
    std::ifstream in("/proc/self/limits");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("Max core file size")) continue;
        std::istringstream fields(line.substr(std::string_view("Max core file size").size()));
        std::string soft, hard;
        fields >> soft >> hard;
        return {soft, hard};
    }
    return {};
}

// In a child, so that the test process keeps its own limits.
TEST(CoreDumps, TheSoftLimitBecomesZeroAndTheHardLimitStays) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &limit), 0);
    if (limit.rlim_max == 0) GTEST_SKIP() << "core files are not allowed here at all";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        limit.rlim_cur = limit.rlim_max;  // as after `ulimit -c unlimited`
        const bool raised = ::setrlimit(RLIMIT_CORE, &limit) == 0;
        const auto before = core_limits();
        const bool done = disable_core_dumps();
        const auto after = core_limits();
        const bool ok = raised && before.first != "0" && done && after.first == "0" && after.second == before.second;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace qarv::rt::fatal
