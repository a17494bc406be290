#include "observability/rotating.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string_view>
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
        qarv::test::ScopedEnv env("LOG_MAX_BYTES", value);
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
        qarv::test::ScratchDir dir;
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
    qarv::test::ScratchDir dir;
    const auto path = dir.path() / "home" / "logs" / "qarv-rs.log";
    auto file = RotatingFile::open(path, 100);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all(std::string(99, 'x')));  // truncates: the file is new again
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    EXPECT_EQ(mode_of(path.parent_path().parent_path()), 0700u);

    // Private at any umask; a file it did not create keeps its mode.
    const mode_t old_mask = ::umask(0277);
    const auto strict = dir.path() / "strict.log";
    ASSERT_TRUE(RotatingFile::open(strict, 0));
    ::umask(old_mask);
    EXPECT_EQ(mode_of(strict), 0600u);
    const auto shared = dir.write("shared.log", "x");
    ::chmod(shared.c_str(), 0644);
    ASSERT_TRUE(RotatingFile::open(shared, 0));
    EXPECT_EQ(mode_of(shared), 0644u);

    const auto blocked = dir.write("file", "") / "log";  // a file where a directory should be
    EXPECT_FALSE(RotatingFile::open(blocked, 0));
}

// A folder or a file someone else could have prepared is refused with a reason,
// and whatever the log was pointed to is left exactly as it was.
TEST(RotatingFile, RefusesAPlaceSomeoneElseCouldHavePrepared) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& logs, const std::filesystem::path& victim)> prepare;
        const char* reason;  // the end of the refusal
    };
    const Case cases[] = {
        {"a logs folder others may write",
         [](const auto& logs, const auto&) { ::chmod(logs.c_str(), 0777); }, "logs may be written by other users"},
        {"a logs folder its group may write",
         [](const auto& logs, const auto&) { ::chmod(logs.c_str(), 0770); }, "logs may be written by other users"},
        {"a logs folder of another user",
         [](const auto& logs, const auto&) { ASSERT_EQ(::chown(logs.c_str(), 65534, 65534), 0); },
         "logs belongs to another user"},
        {"a symlinked logs folder",
         [](const auto& logs, const auto& victim) {
             std::filesystem::remove(logs);
             std::filesystem::create_directory_symlink(victim.parent_path(), logs);
         },
         "logs is a symbolic link"},
        {"a symlinked log file",
         [](const auto& logs, const auto& victim) { std::filesystem::create_symlink(victim, logs / "qarv-rs.log"); },
         "qarv-rs.log is a symbolic link"},
        {"a hard link to another file",
         [](const auto& logs, const auto& victim) { std::filesystem::create_hard_link(victim, logs / "qarv-rs.log"); },
         "qarv-rs.log is not a plain file of this user"},
        {"a FIFO",
         [](const auto& logs, const auto&) { ASSERT_EQ(::mkfifo((logs / "qarv-rs.log").c_str(), 0600), 0); },
         "qarv-rs.log is not a plain file of this user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qarv::test::ScratchDir dir;
        const auto logs = dir.path() / "logs";
        std::filesystem::create_directory(logs);
        ::chmod(logs.c_str(), 0700);
        std::filesystem::create_directory(dir.path() / "elsewhere");
        const auto victim = dir.write("elsewhere/notes.txt", std::string(300, 'v'));
        ::chmod(victim.c_str(), 0644);
        // The other user's folder is one this process owns no more (it runs as root in CI).
        if (std::string_view(c.name) == "a logs folder of another user" && ::geteuid() != 0) continue;
        c.prepare(logs, victim);

        auto file = RotatingFile::open(logs / "qarv-rs.log", 100);
        ASSERT_FALSE(file);
        EXPECT_TRUE(file.error().refusal.ends_with(c.reason)) << file.error().refusal;
        EXPECT_EQ(contents(victim), std::string(300, 'v'));
        EXPECT_EQ(mode_of(victim), 0644u);
        EXPECT_FALSE(std::filesystem::exists(victim.parent_path() / "qarv-rs.log"));
    }
}

TEST(RotatingFile, EmptiesTheFileItOpenedNotWhatThePathNamesLater) {
    qarv::test::ScratchDir dir;
    const auto path = dir.path() / "qarv-rs.log";
    const auto victim = dir.write("notes.txt", "keep me");
    auto file = RotatingFile::open(path, 20);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all("0123456789\n"));
    std::filesystem::rename(path, dir.path() / "moved.log");
    std::filesystem::create_symlink(victim, path);
    ASSERT_TRUE(file->write_all("abcdefghij\n"));  // reaches the cap: truncates first
    EXPECT_EQ(contents(victim), "keep me");
    EXPECT_EQ(contents(dir.path() / "moved.log"), "abcdefghij\n");
}

TEST(RotatingFile, UnsafeFolderNamesTheReason) {
    qarv::test::ScratchDir dir;
    EXPECT_EQ(unsafe_folder(dir.path()), std::nullopt);
    EXPECT_EQ(unsafe_folder(dir.path() / "missing"), std::nullopt);
    ::chmod(dir.path().c_str(), 0757);
    EXPECT_EQ(unsafe_folder(dir.path()), dir.path().string() + " may be written by other users");
    ::chmod(dir.path().c_str(), 0700);
}

}  // namespace
}  // namespace qarv::observability::rotating
