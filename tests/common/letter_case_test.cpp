/*
 * Tests upper-casing of UTF-8 strings and the lowercase and uppercase properties of single code
 * points. Each row of the table runs as a test of its own, while the property test loops over code
 * points.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/letter_case.hpp"

namespace qarv::letter_case {
namespace {

struct UpperCaseRow {
    const char* name;
    std::string text;
    std::string upper;
};

class LetterCaseUpperTest : public ::testing::TestWithParam<UpperCaseRow> {};

// Whole strings are compared because a mapping can change the length: U+0390 grows from two bytes
// to six.
TEST_P(LetterCaseUpperTest, MapsEveryCharacter) { EXPECT_EQ(to_upper(GetParam().text), GetParam().upper); }

INSTANTIATE_TEST_SUITE_P(
    Rows, LetterCaseUpperTest,
    ::testing::Values(
        UpperCaseRow{"empty", "", ""}, UpperCaseRow{"ascii", "medium 2x_Y", "MEDIUM 2X_Y"},
        // SpecialCasing's unconditional rows, several characters each.
        UpperCaseRow{"sharp s", "ßx", "SSX"}, UpperCaseRow{"sharp s inside", "straße", "STRASSE"},
        UpperCaseRow{"ligature", "\xEF\xAC\x81x", "FIX"},                         // U+FB01
        UpperCaseRow{"n with apostrophe", "\xC5\x89", "\xCA\xBCN"},               // U+0149
        UpperCaseRow{"iota dialytika tonos", "\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},  // U+0390
        UpperCaseRow{"alpha ypogegrammeni", "\xE1\xBE\xB3", "\xCE\x91\xCE\x99"},  // U+1FB3
        // The simple mapping of every other character.
        UpperCaseRow{"greek", "\xCE\xB1\xCE\xB2", "\xCE\x91\xCE\x92"}, UpperCaseRow{"cyrillic", "жук", "ЖУК"},
        UpperCaseRow{"uncased", "日本 ٣", "日本 ٣"},
        // Conditional rows are not applied: Turkish i stays I, final sigma stays Σ.
        UpperCaseRow{"dotted i", "i", "I"}, UpperCaseRow{"final sigma", "ς", "Σ"},
        UpperCaseRow{"invalid bytes", "a\xFF" "b", "A\xEF\xBF\xBD" "B"}),
    [](const auto& info) {
        // gtest allows no spaces in the name of a parameterised test, so `sharp s` becomes
        // `sharp_s`. Names must also stay distinct after this change.
        std::string n = info.param.name;
        for (char& c : n)
            if (c == ' ') c = '_';
        return n;
    });

TEST(LetterCase, CasedProperties) {
    // An ostream of char has no usable inserter for char32_t in C++20, so a failure prints the
    // code point as a plain number, in decimal.
    const auto hex = [](char32_t c) { return static_cast<std::uint32_t>(c); };
    // `ª` and `ⓐ` have the Lowercase property although their general category is not Ll, so a test
    // of the category alone would fail here.
    for (char32_t c : {U'a', U'z', U'ß', U'é', U'ς', U'ª', U'ⓐ'})
        EXPECT_TRUE(is_lowercase(c) && !is_uppercase(c)) << hex(c);
    for (char32_t c : {U'A', U'Z', U'É', U'Σ', U'Ⓐ'}) EXPECT_TRUE(is_uppercase(c) && !is_lowercase(c)) << hex(c);
    // 0x10FFFF is the last code point, so this also covers a lookup at the top of the range.
    for (char32_t c : {U'0', U'_', U' ', U'日', char32_t{0x10FFFF}})
        EXPECT_FALSE(is_lowercase(c) || is_uppercase(c)) << hex(c);
}

}  // namespace
}  // namespace qarv::letter_case
