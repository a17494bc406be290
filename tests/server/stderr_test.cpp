#include "server/stderr.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.hpp"
#include "server/child.hpp"
#include "support/scratch.hpp"

namespace qarv::server::stderr {
namespace {

// The records of the app-server's target, (level, message), while it lives.
class DrainLog {
public:
    DrainLog() : previous_(log::current_sink()) {
        seen().clear();
        log::set_sink(&kSink);
    }
    ~DrainLog() { log::set_sink(previous_); }
    DrainLog(const DrainLog&) = delete;
    DrainLog& operator=(const DrainLog&) = delete;
    static std::vector<std::pair<log::Level, std::string>>& seen() {
        static std::vector<std::pair<log::Level, std::string>> records;
        return records;
    }

private:
    static void dispatch(log::Level level, std::string_view target, std::string_view message,
                         std::span<const log::Field>) {
        if (target == kTarget) seen().emplace_back(level, std::string(message));
    }
    static bool enabled(log::Level, std::string_view) noexcept { return true; }
    static constexpr log::Sink kSink{&dispatch, &enabled};
    const log::Sink* previous_;
};

// Runs a child that writes `bytes` to its standard error, drains it and returns
// the messages logged under the app-server's target.
std::vector<std::string> drained(const std::string& bytes) {
    qarv::test::ScratchDir dir;
    const auto file = dir.write("stderr.bin", bytes);
    child::Command command;
    command.program = "/bin/sh";
    command.args = {"-c", "cat \"$0\" >&2", file.string()};
    command.stdin_mode = child::Stdio::Inherit;
    command.stdout_mode = child::Stdio::Inherit;

    DrainLog drain_log;
    asio::io_context io;
    auto handle = child::ChildHandle::spawn(io.get_executor(), command);
    if (!handle) throw std::system_error(handle.error());
    auto stream = handle->take_stderr();
    qarv::test::run_to_end(io, drain(std::move(*stream)));
    qarv::test::run_to_end(io, child::ChildHandle::wait_with_grace(std::move(*handle)));

    std::vector<std::string> messages;
    for (const auto& [level, message] : DrainLog::seen()) {
        EXPECT_EQ(level, log::Level::Warn);
        messages.push_back(message);
    }
    return messages;
}

TEST(StderrDrain, LogsEachLineAsTheLogExpectsIt) {
    const std::string a5000(5000, 'a'), b4096(4096, 'b'), c4095(4095, 'c'), d4095(4095, 'd');
    const std::string e2(5000, 'e');
    struct Case {
        const char* name;
        std::string written;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"carriage return before the line end", "abc\r\n", {"abc"}},
        {"a long line is cut at the cap", a5000 + "\nnext\n",
         {std::string(4096, 'a') + "...", "next"}},
        {"a line of exactly the cap is marked", b4096 + "\n", {b4096 + "..."}},
        {"a line one below the cap is not", c4095 + "\n", {c4095}},
        {"blank and white-space lines are skipped", "\n   \n\t \r\none\n\n", {"one"}},
        {"leading white space stays", "  indented\n", {"  indented"}},
        {"the last line needs no line end", "first\nlast", {"first", "last"}},
        {"a character cut at the cap becomes one replacement", d4095 + "\xC3\xA9tail\n",
         {d4095 + "\xEF\xBF\xBD..."}},
        {"invalid bytes are replaced", "bad \xFF byte\n", {"bad \xEF\xBF\xBD byte"}},
        {"long lines across several reads", e2 + "\n" + e2 + "\n" + e2,
         {std::string(4096, 'e') + "...", std::string(4096, 'e') + "...",
          std::string(4096, 'e') + "..."}},
        {"nothing written", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drained(c.written), c.logged);
    }
}

}  // namespace
}  // namespace qarv::server::stderr
