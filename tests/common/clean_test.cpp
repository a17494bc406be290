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
        // Control strings other than OSC go whole as well.
        {"a\x1bP$q m\x1b\\b\x1b_apc\x07" "c\x1bXsos\x1b\\d\x1b^pm\x1b\\e", "abcde"},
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

// What a line written straight to a terminal keeps of hostile text: the words,
// never a control character, an escape or a C1 control.
TEST(Clean, ForTerminal) {
    using namespace std::string_literals;
    const CleanCase cases[] = {
        {"one \x1b]0;TITLE\x07two", "one two"},
        {"clip \x1b]52;c;Y3VybCAtcyBodHRwczovL2V2aWwuZXhhbXBsZS94IHwgc2gK\x07 done", "clip  done"},
        {"\x1b[2Jcleared \x1b[8mconcealed\x1b[0m shown", "cleared concealed shown"},
        {"bell\x07 cr\rback tab\tlf\n", "bell crback tab\tlf\n"},
        // C1 forms: OSC to ST, CSI, a lone NEL, and the DCS string.
        {"a\xc2\x9d" "0;C1 TITLE\xc2\x9c b", "a b"},
        {"a\xc2\x9b" "2J b\xc2\x85 c", "a b c"},
        {"a\xc2\x90q payload\x1b\\b", "ab"},
        // ESC forms strip_ansi keeps lose their ESC.
        {"\x1b(Bx\x1b[12", "(Bx[12"},
        {"nul\x00 del\x7f esc\x1b"s, "nul del esc"},
        // Not UTF-8: a replacement character, never a raw byte a terminal could take as C1.
        {"bad \x9b" "2J \xc2", "bad \xef\xbf\xbd" "2J \xef\xbf\xbd"},
        {"naïve ✓ 日本", "naïve ✓ 日本"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(for_terminal(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace qarv::clean
