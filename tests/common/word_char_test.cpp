#include <gtest/gtest.h>

#include "common/text.hpp"

namespace qarv::text {
namespace {

TEST(WordChar, LettersMarksThatTakeSpaceNumbersAndUnderscore) {
    struct Case {
        char32_t c;
        bool word;
    };
    const Case cases[] = {
        {U'a', true},     {U'Z', true},     {U'7', true},     {U'_', true},
        {U'-', false},    {U' ', false},    {U'@', false},    {U'/', false},
        {0xE9, true},     // é
        {0x4E2D, true},   // a CJK ideograph
        {0x093E, true},   // Devanagari vowel sign AA (Mc)
        {0x0301, false},  // combining acute accent (Mn)
        {0x0663, true},   // Arabic-Indic digit three (Nd)
        {0x216B, true},   // Roman numeral twelve (Nl)
        {0xB2, true},     // superscript two (No)
        {0x1F600, false}, // an emoji
        {0xA0, false},    // no-break space
        {0x110000, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_word_char(c.c), c.word) << std::hex << static_cast<std::uint32_t>(c.c);
}

}  // namespace
}  // namespace qarv::text
