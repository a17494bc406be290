/*
 * Tests repair and validation of UTF-8, decoding of one character and stepping back to a character
 * boundary. Two tables drive parameterised tests, and they share a rule: the length decode gives
 * for bad bytes is the stretch that to_valid turns into one replacement. The streaming decoder
 * adds one more answer, a length of 0, for input that ends too early to judge.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/utf8.hpp"

namespace qarv::utf8 {
namespace {

// Shorthand for the replacement character in the expected texts.
const std::string R(kReplacementText);

struct Case {
    const char* name;
    std::string bytes;
    std::string valid;  // to_valid(bytes)
};

class ReplacementTest : public ::testing::TestWithParam<Case> {};

// Each maximal invalid subpart becomes one U+FFFD; valid text passes unchanged.
TEST_P(ReplacementTest, MaximalSubpartBecomesOneReplacement) {
    const Case& c = GetParam();
    EXPECT_EQ(to_valid(c.bytes), c.valid);
    // Text is valid exactly when repair leaves it unchanged. A U+FFFD already in the input is
    // ordinary valid text, as the last row shows.
    EXPECT_EQ(is_valid(c.bytes), c.bytes == c.valid);
    std::string appended = "x";
    // Starting from `x` shows that the append leaves earlier text alone.
    append_valid(appended, c.bytes);
    EXPECT_EQ(appended, "x" + c.valid);
}

// A truncated sequence costs one replacement however many of its bytes came: F0 9F 98 before `a`
// gives one. The surrogate ED A0 80 costs three, because A0 may not follow ED: ED stands alone,
// then A0 and 80 are lone continuations. F4 90 80 80 costs four in the same way. Literals are
// split where `a` or `b` follows an escape, which would otherwise read it as a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplacementTest,
    ::testing::Values(
        Case{"valid_of_every_length", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        Case{"truncated_two_byte", "\xC3" "a", R + "a"},
        Case{"truncated_three_byte", "\xE2\x82" "a", R + "a"},
        Case{"truncated_four_byte", "\xF0\x9F\x98" "a", R + "a"},
        Case{"truncated_at_the_end", "a\xF0\x9F", "a" + R},
        Case{"lone_continuation", "a\x80" "b", "a" + R + "b"},
        Case{"two_continuations", "\x80\xBF", R + R},
        Case{"overlong_two_byte", "\xC0\xAF", R + R},
        Case{"overlong_three_byte", "\xE0\x80\xAF", R + R + R},
        Case{"surrogate", "\xED\xA0\x80", R + R + R},
        Case{"above_10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        Case{"lead_byte_never_valid", "\xFF" "a", R + "a"},
        Case{"truncated_then_new_sequence", "\xE2\x82\xC3\xA9", R + "\xC3\xA9"},
        Case{"replacement_character_itself", "\xEF\xBF\xBD", "\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

// `cp` and `valid` hold for both decoders; only the length may differ between them.
struct DecodeCase {
    const char* name;
    std::string bytes;
    char32_t cp;
    std::size_t len;
    bool valid;
    std::size_t partial_len;  // what decode_partial takes: 0 waits for more bytes
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// decode takes the sequence or its maximal invalid subpart; the streaming form
// differs only where the end cuts short a sequence that may still be valid.
TEST_P(DecodeTest, TakesTheSequenceOrItsInvalidSubpart) {
    const DecodeCase& c = GetParam();
    const Decoded d = decode(c.bytes);
    EXPECT_EQ(d.cp, c.cp);
    EXPECT_EQ(d.len, c.len);
    EXPECT_EQ(d.valid, c.valid);
    const Decoded partial = decode_partial(c.bytes);
    // A length of 0 still comes with the replacement character and `valid` false, so a caller must
    // look at the length to tell waiting from replacing.
    EXPECT_EQ(partial.len, c.partial_len);
    EXPECT_EQ(partial.cp, c.cp);
    EXPECT_EQ(partial.valid, c.valid);
}

// E2 82 at the end could still become a three-byte character, so the streaming form takes 0;
// before `a` it cannot, and both forms take 2. E0 80 and ED A0 are refused at once with length 1,
// as no further byte could make them valid.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeTest,
    ::testing::Values(DecodeCase{"ascii", "A", U'A', 1, true, 1},
                      DecodeCase{"complete_four_byte", "\xF0\x9F\x98\x80", 0x1F600, 4, true, 4},
                      DecodeCase{"largest_scalar", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true, 4},
                      DecodeCase{"truncated_three_byte", "\xE2\x82" "a", kReplacement, 2, false, 2},
                      DecodeCase{"lone_continuation", "\x80", kReplacement, 1, false, 1},
                      DecodeCase{"surrogate_lead", "\xED\xA0\x80", kReplacement, 1, false, 1},
                      DecodeCase{"cut_two_byte", "\xC3", kReplacement, 1, false, 0},
                      DecodeCase{"cut_three_byte", "\xE2\x82", kReplacement, 2, false, 0},
                      DecodeCase{"cut_four_byte", "\xF0\x9F\x98", kReplacement, 3, false, 0},
                      DecodeCase{"cut_but_overlong_already", "\xE0\x80", kReplacement, 1, false, 1},
                      DecodeCase{"cut_but_surrogate_already", "\xED\xA0", kReplacement, 1, false, 1},
                      DecodeCase{"never_a_lead", "\xFF", kReplacement, 1, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FloorBoundaryTest, StepsBackOutOfACharacter) {
    // The euro sign fills bytes 1 to 3, so the boundaries are 0, 1, 4 and 5. Offsets 2 and 3 step
    // back to 1, and 99 is cut to the size, 5.
    const std::string_view s = "a\xE2\x82\xAC" "b";
    EXPECT_EQ(floor_boundary(s, 0), 0u);
    EXPECT_EQ(floor_boundary(s, 2), 1u);
    EXPECT_EQ(floor_boundary(s, 3), 1u);
    EXPECT_EQ(floor_boundary(s, 4), 4u);
    EXPECT_EQ(floor_boundary(s, 99), s.size());
}

}  // namespace
}  // namespace qarv::utf8
