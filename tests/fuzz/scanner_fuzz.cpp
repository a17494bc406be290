// Arbitrary patterns, one a line, then (after a NUL) a subject: a list
// searched with the highlighter's skipping and own matchers finds, from every
// start along the subject, the same pattern, match and groups as the engine
// searching each pattern as it is. On valid UTF-8 the skipping list also
// reuses its results from earlier starts, as tokenising does.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "support.hpp"
#include "ui/highlight/scanner.hpp"

namespace {

using qarv::fuzz::require;
using qarv::ui::highlight::Pattern;
using qarv::ui::highlight::Scanner;

// A search over its retry limit, or a pattern that does not compile, ends the comparison.
bool scanner_fuzz_same(const Scanner::Result& got, const Scanner::Result& want) {
    if (got.status == Scanner::Status::Failed || want.status == Scanner::Status::Failed) return false;
    require(got.status == want.status);
    if (want.status != Scanner::Status::Match) return true;
    require(got.index == want.index && got.captures.count() == want.captures.count());
    for (int g = 0; g < want.captures.count(); ++g) {
        require(got.captures.start(g) == want.captures.start(g) && got.captures.end(g) == want.captures.end(g));
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = qarv::fuzz::parts_of(qarv::fuzz::text_of(data, size), '\0', 2);
    if (parts.size() < 2 || parts[1].size() > 256) return 0;
    std::vector<std::shared_ptr<const Pattern>> plain_patterns;
    std::vector<std::shared_ptr<const Pattern>> skipping_patterns;
    for (std::string_view source : qarv::fuzz::parts_of(parts[0], '\n', 6)) {
        plain_patterns.push_back(Pattern::lazy(std::string(source)));
        skipping_patterns.push_back(Pattern::lazy(std::string(source)));
    }
    Scanner plain(plain_patterns);
    Scanner skipping(skipping_patterns);
    const std::string subject = std::string(parts[1]) + "\n";
    const std::uint64_t id = qarv::text::is_valid_utf8(subject) ? Scanner::next_subject_id() : 0;
    for (std::size_t at = 0; at <= subject.size(); ++at) {
        if (at < subject.size() && (static_cast<unsigned char>(subject[at]) & 0xC0) == 0x80) continue;
        Scanner::use_prefilter(false);
        const Scanner::Result want = plain.search(subject, at);
        Scanner::use_prefilter(true);
        const Scanner::Result got = skipping.search(subject, at, id);
        if (!scanner_fuzz_same(got, want)) break;
    }
    return 0;
}
