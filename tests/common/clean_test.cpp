#include "common/clean.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qarv::clean {
namespace {

struct CleanCase {
    std::string input;
    std::string expected;
};

TEST(Clean, StripAnsi) {
    const CleanCase cases[] = {
        {"\x1b[31mred\x1b[0m plain", "red plain"},
        {"\x1b[?25h\x1b[ q", ""},
        {"\x1b]0;title\x07text", "text"},
        {"\x1b]0;title\x1b\\text", "text"},
        // Unterminated title: its text stays.
        {"\x1b]0;title", "0;title"},
        {"\x1b]0;ti\x1bxtle", "0;ti\x1bxtle"},
        // Character-set designation: the ESC is kept.
        {"\x1b(B", "\x1b(B"},
        // Incomplete CSI: the ESC and the rest stay.
        {"\x1b[12", "\x1b[12"},
        {"\x1b[1;2\x01x", "\x1b[1;2\x01x"},
        {"\x1bMx\x1b_", "x"},
        {"a\x1b", "a\x1b"},
        {"\x1b\x1b[1m", "\x1b"},
        {"naïve ✓", "naïve ✓"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.input), c.expected) << c.input;
}

TEST(Clean, StripControl) {
    using namespace std::string_literals;
    const CleanCase cases[] = {
        {"a\x00" "b\x08" "c\td\ne\x0b" "f\x1bg\x7fh"s, "abc\td\nefgh"},
        {"\r\x1f", ""},
        {"c1 \xc2\x85 stays", "c1 \xc2\x85 stays"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_control(c.input), c.expected) << c.input;
}

TEST(Clean, CleanOutput) {
    const CleanCase cases[] = {
        // A progress line rewriting itself keeps its last state.
        {"10%\r50%\r100%\r\ndone\r\n", "100%\ndone\n"},
        {"\x1b[32mok\x1b[0m\x07", "ok"},
        {"abc\r\r", "abc"},
        {"a\r\x1b[2Kb\n\tc", "b\n\tc"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_output(c.input), c.expected) << c.input;
}

// A message keeps what stands before a carriage return: the return is a space,
// a return before a line feed part of the line break.
TEST(Clean, CleanMessage) {
    const CleanCase cases[] = {
        {"boom A\rB", "boom A B"},
        {"boom AAAAAAAAI\rJKLM", "boom AAAAAAAAI JKLM"},
        {"one\r\ntwo\r\n", "one\ntwo\n"},
        {"end\r", "end "},
        {"\r\r\n", " \n"},
        {"\x1b[31mred\x1b[0m\rnext\x07", "red next"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_message(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace qarv::clean
