// Arbitrary text as versions: the whole text, and up to three lines of it. A
// version that parses (strictly, or the lenient way that reads "-" as "+")
// prints its canonical text, which parses to an equal version printing the
// same text; it compares equal to itself; and the order of the lines'
// versions is antisymmetric and transitive.
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "support.hpp"
#include "update_notifier/pep440.hpp"
#include "update_notifier/version.hpp"

namespace {

using qarv::fuzz::require;
namespace pep440 = qarv::update_notifier::pep440;
using pep440::Pep440Version;

void pep440_fuzz_round_trip(const std::optional<Pep440Version>& v) {
    if (!v) return;
    require(!v->release.empty());
    require((*v <=> *v) == std::strong_ordering::equal && *v == *v);
    const std::string text = v->as_str();
    const auto again = pep440::parse_pep440_version(text);
    require(again && *again == *v && again->as_str() == text);
}

std::strong_ordering pep440_fuzz_reverse(std::strong_ordering o) {
    if (o == std::strong_ordering::less) return std::strong_ordering::greater;
    if (o == std::strong_ordering::greater) return std::strong_ordering::less;
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = qarv::fuzz::text_of(data, size);
    pep440_fuzz_round_trip(pep440::parse_pep440_version(text));
    pep440_fuzz_round_trip(qarv::update_notifier::version::parse_version(text));
    std::vector<Pep440Version> versions;
    for (std::string_view line : qarv::fuzz::parts_of(text, '\n', 3)) {
        auto v = pep440::parse_pep440_version(line);
        pep440_fuzz_round_trip(v);
        if (v) versions.push_back(std::move(*v));
    }
    for (const auto& a : versions) {
        for (const auto& b : versions) {
            require((a <=> b) == pep440_fuzz_reverse(b <=> a));
            for (const auto& c : versions) {
                if (a <= b && b <= c) require(a <= c);
            }
        }
    }
    return 0;
}
