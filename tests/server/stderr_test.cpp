/*
 * Runs a shell that copies a prepared file to its standard error, lets drain() read the stream to
 * its end and compares the warnings that reach the log. The table covers how bytes are split into
 * lines, cut at 4096 bytes, skipped when blank and repaired when they are not valid UTF-8.
 */
#include "server/stderr.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "server/child.hpp"
#include "support/log_capture.hpp"
#include "support/scratch.hpp"

namespace qarv::server::stderr {
namespace {

// Runs a child that writes `bytes` to its standard error, drains it and returns
// the messages logged under the app-server's target.
std::vector<std::string> drained(const std::string& bytes) {
    // Must outlive the child, which reads the file from this directory while it runs.
    qarv::test::ScratchDir dir;
    const auto file = dir.write("stderr.bin", bytes);
    child::Command command;
    command.program = "/bin/sh";
    // With -c the first argument after the script becomes $0, so the path reaches cat without
    // being pasted into the script text.
    command.args = {"-c", "cat \"$0\" >&2", file.string()};
    command.stdin_mode = child::Stdio::Inherit;
    command.stdout_mode = child::Stdio::Inherit;

    qarv::test::LogCapture captured;
    asio::io_context io;
    auto handle = child::ChildHandle::spawn(io.get_executor(), command);
    if (!handle) throw std::system_error(handle.error());
    auto stream = handle->take_stderr();
    // The stream is drained before the exit is awaited: a child whose pipe is full would block in
    // its write and not exit.
    qarv::test::run_to_end(io, drain(std::move(*stream)));
    qarv::test::run_to_end(io, child::ChildHandle::wait_with_grace(std::move(*handle)));

    std::vector<std::string> messages;
    for (const auto& record : captured.records()) {
        if (record.target != kTarget) continue;
        EXPECT_EQ(record.level, log::Level::Warn);
        messages.push_back(record.message);
    }
    return messages;
}

TEST(StderrDrain, LogsEachLineAsTheLogExpectsIt) {
    // The lengths lie around the cap of 4096. A line of 4096 bytes is marked with "..." although
    // nothing is lost, and one of 4095 is not. With 4095 bytes before the two-byte character C3
    // A9, the cut falls between its bytes, and the lone C3 becomes the replacement character EF BF
    // BD.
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
