/*
 * Parses, orders and prints versions. parse_pep440_version runs the segment readers one after
 * another over a shrinking view, so each part is read from where the previous one stopped. The
 * comparison goes by epoch, release without trailing zeros, a tuple of the suffixes and the local
 * label, and equality is defined through it. Printing keeps the release numbers as read, so equal
 * versions can have different texts.
 */
#include "update_notifier/pep440.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "update_notifier/pep440/segments.hpp"

namespace qarv::update_notifier::pep440 {

namespace {

// The release numbers without trailing zeros.
std::span<const std::uint64_t> release_key(const std::vector<std::uint64_t>& release) {
    // 1.0.0 gives [1], and 0.0 gives an empty span. The span points into the caller's vector and
    // must not outlive it.
    std::size_t n = release.size();
    while (n > 0 && release[n - 1] == 0) --n;
    return {release.data(), n};
}

// The first difference decides; if one list is a prefix of the other, the shorter is lower, so [1]
// sorts below [1, 2].
template <typename T>
std::strong_ordering compare_lists(std::span<const T> a, std::span<const T> b, auto compare) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (auto c = compare(a[i], b[i]); c != 0) return c;
    return a.size() <=> b.size();
}

std::strong_ordering compare_segments(const LocalSegment& a, const LocalSegment& b) {
    const auto* an = std::get_if<std::uint64_t>(&a.value);
    const auto* bn = std::get_if<std::uint64_t>(&b.value);
    if (an && bn) return *an <=> *bn;
    if (an) return std::strong_ordering::greater;  // a number sorts above a text
    if (bn) return std::strong_ordering::less;
    // Both texts were lowered by LocalSegment::parse, so this comparison ignores case. Comparing
    // the int result with 0 turns it into an ordering.
    return std::get<std::string>(a.value).compare(std::get<std::string>(b.value)) <=> 0;
}

}  // namespace

LocalSegment LocalSegment::parse(std::string_view run) {
    std::string_view digits = run;
    const segments::DigitRun number = segments::take_digit_run(digits);
    // An empty remainder means the run was all digits: "007" becomes 7, while "7a" stays text. A
    // number too large for 64 bits also stays text instead of failing the parse.
    if (digits.empty() && number.value) return LocalSegment{*number.value};
    std::string text(run);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return LocalSegment{std::move(text)};
}

std::string LocalSegment::as_str() const {
    if (const auto* n = std::get_if<std::uint64_t>(&value)) return std::to_string(*n);
    return std::get<std::string>(value);
}

std::string Pep440Version::as_str() const {
    std::string out;
    if (epoch != 0) out += std::to_string(epoch) + "!";
    for (std::size_t i = 0; i < release.size(); ++i) {
        if (i > 0) out += '.';
        out += std::to_string(release[i]);
    }
    if (pre) {
        // Indexed by the value of PreLabel, so the order must follow the enum.
        static constexpr const char* kLabels[] = {"a", "b", "rc"};
        out += kLabels[static_cast<int>(pre->first)];
        out += std::to_string(pre->second);
    }
    // Presence is tested, not the number: a post or dev part of 0 is still printed, since it
    // changes the order.
    if (post) out += ".post" + std::to_string(*post);
    if (dev) out += ".dev" + std::to_string(*dev);
    for (std::size_t i = 0; i < local.size(); ++i) {
        out += i == 0 ? '+' : '.';
        out += local[i].as_str();
    }
    return out;
}

PreRank pre_rank(const Pep440Version& v) {
    if (v.pre) {
        switch (v.pre->first) {
            case PreLabel::Alpha: return PreRank::Alpha;
            case PreLabel::Beta: return PreRank::Beta;
            case PreLabel::ReleaseCandidate: return PreRank::ReleaseCandidate;
        }
    }
    // Reached only without a pre-release part: 1.0.dev1 is DevOfFinal, 1.0.post1.dev1 is Other,
    // and 1.0a1.dev1 has already returned Alpha.
    return v.dev && !v.post ? PreRank::DevOfFinal : PreRank::Other;
}

std::strong_ordering Pep440Version::operator<=>(const Pep440Version& other) const {
    if (auto c = epoch <=> other.epoch; c != 0) return c;
    if (auto c = compare_lists(release_key(release), release_key(other.release),
                               [](std::uint64_t a, std::uint64_t b) { return a <=> b; });
        c != 0)
        return c;
    const auto suffix = [](const Pep440Version& v) {
        // Compared left to right, with false below true: no post part sorts below post 0, and a
        // dev part below none. So 1.0.dev1 (rank 0) < 1.0a1 (rank 1) < 1.0 (rank 4, no post) <
        // 1.0.post1.
        return std::tuple{pre_rank(v), v.pre ? v.pre->second : 0, v.post.has_value(), v.post.value_or(0),
                          !v.dev.has_value(), v.dev.value_or(0)};
    };
    if (auto c = suffix(*this) <=> suffix(other); c != 0) return c;
    // No local label sorts below any; otherwise segment by segment, shorter first.
    return compare_lists(std::span<const LocalSegment>(local), std::span<const LocalSegment>(other.local),
                         compare_segments);
}

// For "v1.0-ALPHA.1" the "v" is dropped, the release takes "1.0", the pre-release reader takes
// "-ALPHA.1" as alpha 1, and nothing remains. The calls must keep this order, as each reader looks
// only at the front of rest.
std::optional<Pep440Version> parse_pep440_version(std::string_view text) {
    std::string_view rest = qarv::text::trim(text);
    if (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
    Pep440Version v;
    if (!segments::parse_epoch(rest, v.epoch)) return std::nullopt;
    if (!segments::parse_release(rest, v.release)) return std::nullopt;
    if (!segments::parse_pre(rest, v.pre)) return std::nullopt;
    if (!segments::parse_post(rest, v.post)) return std::nullopt;
    if (!segments::parse_dev(rest, v.dev)) return std::nullopt;
    if (!segments::parse_local(rest, v.local)) return std::nullopt;
    // Catches what follows a valid local label, such as the "!" in "1.0+abc!".
    if (!rest.empty()) return std::nullopt;
    return v;
}

}  // namespace qarv::update_notifier::pep440
