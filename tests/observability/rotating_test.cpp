#include "observability/rotating.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/scratch.hpp"

namespace qarv::observability::rotating {
namespace {

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(RotatingFile, CapFromTheEnvironment) {
    const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
        {std::nullopt, 10485760},
        {"100", 100},
        {"+100", 100},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", 10485760},
        {"-1", 10485760},
        {" 100", 10485760},
        {"100 ", 10485760},
        {"1e6", 10485760},
        {"", 10485760},
        {"+", 10485760},
        {"++1", 10485760},
    };
    for (const auto& [value, expected] : cases) {
        qarv::testing::ScopedEnv env("LOG_MAX_BYTES", value);
        EXPECT_EQ(max_bytes(), expected) << value.value_or("(unset)");
    }
}

TEST(RotatingFile, EmptiesTheFileWhenTheNextLineWouldReachTheCap) {
    struct Case {
        const char* name;
        std::size_t existing;
        std::uint64_t cap;
        std::size_t line;
        bool truncated;
    };
    const Case cases[] = {
        {"reaching the cap exactly truncates first", 60, 100, 40, true},
        {"one byte below the cap appends", 60, 100, 39, false},
        {"a line longer than the cap is written whole", 0, 10, 25, true},
        {"a full file truncates at the first line", 5000, 5000, 1, true},
        {"cap 0 never truncates", 60, 0, 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qarv::testing::ScratchDir dir;
        const std::string old(c.existing, 'o'), line(c.line, 'n');
        const auto path = dir.write("log", old);
        auto file = RotatingFile::open(path, c.cap);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->size(), c.existing);
        ASSERT_TRUE(file->write_all(line));
        EXPECT_EQ(contents(path), c.truncated ? line : old + line);
        EXPECT_EQ(file->size(), contents(path).size());
    }
}

TEST(RotatingFile, CreatesAPrivateFileInPrivateDirectories) {
    qarv::testing::ScratchDir dir;
    const auto path = dir.path() / "home" / "logs" / "qarv-rs.log";
    auto file = RotatingFile::open(path, 100);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all(std::string(99, 'x')));  // truncates: the file is new again
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    EXPECT_EQ(mode_of(path.parent_path().parent_path()), 0700u);

    const auto shared = dir.write("shared.log", "x");
    ::chmod(shared.c_str(), 0644);
    ASSERT_TRUE(RotatingFile::open(shared, 0));
    EXPECT_EQ(mode_of(shared), 0600u);

    const auto blocked = dir.write("file", "") / "log";  // a file where a directory should be
    EXPECT_FALSE(RotatingFile::open(blocked, 0));
}

}  // namespace
}  // namespace qarv::observability::rotating
