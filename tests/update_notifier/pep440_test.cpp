/*
 * Checks how PEP 440 version texts are parsed, printed back in canonical form and ordered. The
 * tests turn text into Pep440Version values, often through must(), and compare as_str() or the
 * result of <=> with what a table expects. Text and order are checked apart, because two versions
 * can compare equal and still print differently. The last test takes its expectations from a JSON
 * fixture instead of from tables in the code.
 */
#include "update_notifier/pep440.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "update_notifier/version.hpp"

namespace qarv::update_notifier::pep440 {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// Pep440Version. Without it a failed comparison would not show the version text.
void PrintTo(const Pep440Version& v, std::ostream* os) { *os << v.as_str(); }
}  // namespace qarv::update_notifier::pep440

namespace {

using qarv::update_notifier::pep440::parse_pep440_version;
using qarv::update_notifier::pep440::Pep440Version;
using qarv::update_notifier::version::parse_version;

// Uses EXPECT, not ASSERT, because a fatal assertion needs a function returning void. A text that
// fails to parse marks the test as failed, and the caller goes on with a default version.
Pep440Version must(std::string_view text) {
    auto v = parse_pep440_version(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v.value_or(Pep440Version{});
}

// The number limits matter here: 18446744073709551615 is 2^64 - 1 and still parses as a release or
// pre-release number, while a longer run of digits is accepted only in the local part, where it is
// kept as text. A missing number counts as 0, so "1.0a" prints as "1.0a0".
TEST(Pep440, CanonicalText) {
    const struct {
        const char* input;
        const char* canonical;
    } cases[] = {
        {"v1.0-ALPHA.1", "1.0a1"},
        {"1.0-r5", "1.0.post5"},
        {"1.0-5", "1.0.post5"},
        {"1.0.preview2", "1.0rc2"},
        {"1.0c1", "1.0rc1"},
        {"1.0dev", "1.0.dev0"},
        {"1.0+Ubuntu-1", "1.0+ubuntu.1"},
        {"0!1.0", "1.0"},
        {"2!1.0.0", "2!1.0.0"},
        {"1.01.0+007", "1.1.0+7"},
        {" \t V2.3 \n", "2.3"},
        {"1.0a", "1.0a0"},
        {"1.0.post", "1.0.post0"},
        {"1.0.dev", "1.0.dev0"},
        {"1.2.dev0", "1.2.dev0"},
        {"1.0RC1.POST2.DEV3", "1.0rc1.post2.dev3"},
        {"18446744073709551615", "18446744073709551615"},
        {"1.0a18446744073709551615", "1.0a18446744073709551615"},
        {"1.0+1234567890123456789012345", "1.0+1234567890123456789012345"},
    };
    for (const auto& c : cases) {
        auto v = parse_pep440_version(c.input);
        ASSERT_TRUE(v.has_value()) << c.input;
        EXPECT_EQ(v->as_str(), c.canonical) << c.input;
    }
}

// One above 2^64 - 1 is refused in the epoch, release, pre, post and dev numbers alike, rather
// than wrapping round. Blanks are allowed around a version but not inside it, hence "1.0 beta".
TEST(Pep440, InvalidTexts) {
    const char* cases[] = {
        "", "v", "1!", "!1.0", "1.0.", "1..0", "1.0+", "1.0+abc.", "1.0+.abc", "1.0 beta", "1.0alphabet",
        "1.0ab1", "vv1.0", "1.0devx", "18446744073709551616", "1.18446744073709551616",
        "18446744073709551616!1.0", "1.0a18446744073709551616", "1.0.post18446744073709551616",
        "1.0-18446744073709551616", "1.0.dev18446744073709551616", "1.0+a b", "1.0+abc+def",
    };
    for (const char* c : cases) EXPECT_FALSE(parse_pep440_version(c).has_value()) << '"' << c << '"';
}

TEST(Pep440, OrderAndEquality) {
    // Each row is strictly greater than the one before: the Part's chain, then
    // PEP 440's own ordering example.
    const std::vector<std::vector<const char*>> chains = {
        {"1.0.dev1", "1.0a1.dev1", "1.0a1", "1.0b2", "1.0rc1", "1.0", "1.0+local", "1.0.post1.dev1", "1.0.post1",
         "1.1"},
        {"1.dev0", "1.0.dev456", "1.0a1", "1.0a2.dev456", "1.0a12.dev456", "1.0a12", "1.0b1.dev456", "1.0b2",
         "1.0b2.post345.dev456", "1.0b2.post345", "1.0rc1.dev456", "1.0rc1", "1.0", "1.0+abc.5", "1.0+abc.7",
         "1.0+5", "1.0.post456.dev34", "1.0.post456", "1.0.15", "1.1.dev1"},
    };
    // Compares both directions of each pair and each version with itself, so an order that is not
    // symmetric also fails. The positions i and j supply the expected result.
    for (const auto& chain : chains) {
        for (std::size_t i = 0; i < chain.size(); ++i)
            for (std::size_t j = 0; j < chain.size(); ++j) {
                const auto a = must(chain[i]), b = must(chain[j]);
                EXPECT_EQ(a <=> b, i <=> j) << chain[i] << " vs " << chain[j];
            }
    }
    // Trailing zeros of the release do not count in comparison but stay in the text.
    EXPECT_EQ(must("1.0"), must("1.0.0"));
    EXPECT_EQ(must("1.0").as_str(), "1.0");
    EXPECT_EQ(must("1.0.0").as_str(), "1.0.0");
    EXPECT_EQ(must("1.0+ABC"), must("1.0+abc"));
    EXPECT_EQ(must("1.0+ABC").as_str(), "1.0+abc");
    // The epoch is compared before the release, so 1!0.1 beats 2.0.
    EXPECT_GT(must("1!0.1"), must("2.0"));
    EXPECT_LT(must("1.0"), must("1.0.1"));
    // A local segment too long for 64 bits is text and sorts below any number.
    EXPECT_LT(must("1.0+1234567890123456789012345"), must("1.0+0"));
    EXPECT_LT(must("1.0+1234567890123456789012345"), must("1.0+abc"));  // bytes: '1' < 'a'
    EXPECT_LT(must("1.0+abc"), must("1.0+abcd"));
}

// The two readers split on the hyphen differently. The strict one takes "-rc1" as a pre-release,
// below 1.0; the lenient one takes it as a local label, above 1.0. Swapping them would turn an
// older version into a newer one.
TEST(Pep440, LenientReadingTakesHyphenAsLocal) {
    const auto strict = must("1.0-rc1");
    const auto lenient = parse_version("1.0-rc1");
    ASSERT_TRUE(lenient.has_value());
    EXPECT_EQ(strict.as_str(), "1.0rc1");
    EXPECT_EQ(lenient->as_str(), "1.0+rc1");
    EXPECT_LT(strict, must("1.0"));
    EXPECT_GT(*lenient, must("1.0"));
    EXPECT_EQ(parse_version("1.0-1")->as_str(), "1.0+1");
    EXPECT_EQ(parse_version("1.2.3-foo")->as_str(), "1.2.3+foo");
    EXPECT_FALSE(parse_version("1.0-").has_value());
}

// Versions read by an independent implementation (Python's packaging): the
// same canonical text, and the same order over every pair.
TEST(Pep440, AgreesWithThePackagingLibrary) {
    std::ifstream in(std::string(QARV_FIXTURES_DIR) + "/pep440/versions.json");
    ASSERT_TRUE(in.good());
    const auto doc = nlohmann::json::parse(in);
    struct Row {
        std::string text;
        Pep440Version version;
        // Rows with the same rank must compare equal, not just unordered.
        int rank;
    };
    std::vector<Row> rows;
    for (const auto& row : doc.at("versions")) {
        const auto text = row.at("text").get<std::string>();
        auto v = parse_pep440_version(text);
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_EQ(v->as_str(), row.at("canonical").get<std::string>()) << text;
        rows.push_back({text, *v, row.at("rank").get<int>()});
    }
    // Keeps a truncated fixture from passing with few or no pairs compared.
    ASSERT_GE(rows.size(), 250u);
    for (const auto& a : rows)
        for (const auto& b : rows)
            ASSERT_EQ(a.version <=> b.version, a.rank <=> b.rank) << a.text << " vs " << b.text;
}

}  // namespace
