// Release versions in the syntax of Python packaging (PEP 440): the one parser,
// the canonical text and the total order.
//
//   auto v = pep440::parse_pep440_version("v1.0-ALPHA.1");   // 1.0a1, or nullopt
//   v->as_str();                                             // "1.0a1"
//   *parse_pep440_version("1.0") == *parse_pep440_version("1.0.0");   // true
//
// Never fails loudly: an unreadable text simply gives no version.
#pragma once

#include <compare>
#include <span>
#include <tuple>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qarv::update_notifier::pep440 {

enum class PreLabel : std::uint8_t { Alpha, Beta, ReleaseCandidate };

// One segment of the local label: a number when it is all digits and fits in
// 64 bits, else its text in lower case.
struct LocalSegment {
    std::variant<std::uint64_t, std::string> value;

    // `run` is a non-empty run of ASCII letters and digits.
    static LocalSegment parse(std::string_view run);
    std::string as_str() const;
    bool operator==(const LocalSegment&) const = default;
};

struct Pep440Version {
    std::uint64_t epoch = 0;
    std::vector<std::uint64_t> release;  // never empty
    std::optional<std::pair<PreLabel, std::uint64_t>> pre;
    std::optional<std::uint64_t> post;
    std::optional<std::uint64_t> dev;
    std::vector<LocalSegment> local;

    // The canonical text: "2!1.0rc1.post2.dev3+abc.7".
    std::string as_str() const;

    // Total order: 1.0 and 1.0.0 are equal, 1.0+ABC and 1.0+abc too.
    std::strong_ordering operator<=>(const Pep440Version& other) const;
    bool operator==(const Pep440Version& other) const { return (*this <=> other) == 0; }
};

// The ordering key of the pre-release part: a development release of a final
// version sorts below every pre-release, a final or post-release above.
enum class PreRank : std::uint8_t { DevOfFinal = 0, Alpha = 1, Beta = 2, ReleaseCandidate = 3, Other = 4 };
PreRank pre_rank(const Pep440Version& v);

std::optional<Pep440Version> parse_pep440_version(std::string_view text);

}  // namespace qarv::update_notifier::pep440
