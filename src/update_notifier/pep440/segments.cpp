/*
 * Reads the parts of a version from the front of a shared view. The readers of optional parts look
 * ahead on a copy and move the caller's view only once the part is recognised, so an absent part
 * leaves its separator for the next reader. A number that overflows 64 bits makes the epoch,
 * release, pre, post and dev readers fail, whereas a local segment keeps it as text.
 */
#include "update_notifier/pep440/segments.hpp"

#include <array>
#include <limits>

namespace qarv::update_notifier::pep440::segments {

namespace {

// Plain range tests do not depend on the locale and accept negative char values, unlike the
// <cctype> functions.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `rest` begins with `form` (ASCII case ignored).
bool starts_with_form(std::string_view rest, std::string_view form) {
    if (rest.size() < form.size()) return false;
    // Only the text is lowered, so each form must be given in lower case.
    for (std::size_t i = 0; i < form.size(); ++i)
        if (lower(rest[i]) != form[i]) return false;
    return true;
}

// `form` at the front, not followed by a letter.
bool matches_label(std::string_view rest, std::string_view form) {
    // The size test comes first, so the index is read only when a character follows. A digit may
    // follow: "a1" matches "a", but "abc" does not.
    return starts_with_form(rest, form) && (rest.size() == form.size() || !is_letter(rest[form.size()]));
}

// After a matched label: one separator, then an optional number.
bool take_label_number(std::string_view& rest, std::uint64_t& number) {
    // The separator is taken even when no number follows: in "1.0a.dev1" the label takes "a.", its
    // number becomes 0, and "dev1" is left, which parse_dev accepts without a separator.
    skip_separator(rest);
    const auto n = take_optional_number(rest);
    if (!n) return false;
    number = *n;
    return true;
}

struct PreForm {
    std::string_view text;
    PreLabel label;
};
// At most one form can match a text, because a shorter form such as "a" or "pre" is refused when a
// letter follows. The spellings "c", "pre" and "preview" all end up as release candidates.
constexpr std::array<PreForm, 8> kPreForms{{
    {"alpha", PreLabel::Alpha},
    {"a", PreLabel::Alpha},
    {"beta", PreLabel::Beta},
    {"b", PreLabel::Beta},
    {"preview", PreLabel::ReleaseCandidate},
    {"pre", PreLabel::ReleaseCandidate},
    {"c", PreLabel::ReleaseCandidate},
    {"rc", PreLabel::ReleaseCandidate},
}};
// "r" does not claim the start of "rc1", since a letter follows it.
constexpr std::array<std::string_view, 3> kPostForms{"post", "rev", "r"};

}  // namespace

void skip_separator(std::string_view& rest) {
    if (!rest.empty() && (rest.front() == '.' || rest.front() == '-' || rest.front() == '_')) rest.remove_prefix(1);
}

DigitRun take_digit_run(std::string_view& rest) {
    DigitRun run;
    std::uint64_t value = 0;
    bool fits = true;
    while (run.len < rest.size() && is_digit(rest[run.len])) {
        const auto digit = static_cast<std::uint64_t>(rest[run.len] - '0');
        // Tests before multiplying, as the unsigned product would wrap silently. With value
        // 1844674407370955161 a digit 5 still fits and gives the maximum, while a digit 6 does
        // not. The loop runs on after an overflow so that the whole run is consumed.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fits = false;
        if (fits) value = value * 10 + digit;
        ++run.len;
    }
    if (run.len > 0 && fits) run.value = value;
    rest.remove_prefix(run.len);
    return run;
}

std::optional<std::uint64_t> take_optional_number(std::string_view& rest) {
    const DigitRun run = take_digit_run(rest);
    // This 0 is a present value, so callers can tell a missing number from an overflow, which
    // returns an empty optional.
    if (run.len == 0) return 0;
    return run.value;
}

bool parse_epoch(std::string_view& rest, std::uint64_t& epoch) {
    std::string_view probe = rest;
    const DigitRun run = take_digit_run(probe);
    // Digits at the front may belong to the release, and only a "!" behind them decides. "2!1.0"
    // gives epoch 2 and leaves "1.0"; "1.0" is left untouched with epoch 0.
    if (run.len == 0 || probe.empty() || probe.front() != '!') {
        epoch = 0;
        return true;
    }
    if (!run.value) return false;
    epoch = *run.value;
    rest = probe.substr(1);
    return true;
}

bool parse_release(std::string_view& rest, std::vector<std::uint64_t>& release) {
    const DigitRun first = take_digit_run(rest);
    if (first.len == 0 || !first.value) return false;
    release.push_back(*first.value);
    // The dot is taken only with a digit behind it, so "1.0.dev1" stops at ".dev1" with the dot
    // still there for the later readers.
    while (rest.size() >= 2 && rest.front() == '.' && is_digit(rest[1])) {
        rest.remove_prefix(1);
        const DigitRun next = take_digit_run(rest);
        // A digit is certain to be present here, so an empty value means overflow.
        if (!next.value) return false;
        release.push_back(*next.value);
    }
    return true;
}

std::optional<std::pair<PreLabel, std::size_t>> match_pre_label(std::string_view rest) {
    for (const PreForm& form : kPreForms)
        if (matches_label(rest, form.text)) return std::pair{form.label, form.text.size()};
    return std::nullopt;
}

std::size_t match_post_label(std::string_view rest) {
    for (std::string_view form : kPostForms)
        if (matches_label(rest, form)) return form.size();
    return 0;
}

bool parse_pre(std::string_view& rest, std::optional<std::pair<PreLabel, std::uint64_t>>& pre) {
    // The copy matters for "1.0-1": no label follows the dash, so rest must still hold "-1" for
    // parse_post to read it as a post-release.
    std::string_view probe = rest;
    skip_separator(probe);
    const auto label = match_pre_label(probe);
    if (!label) return true;
    probe.remove_prefix(label->second);
    std::uint64_t number = 0;
    if (!take_label_number(probe, number)) return false;
    pre = std::pair{label->first, number};
    rest = probe;
    return true;
}

bool parse_post(std::string_view& rest, std::optional<std::uint64_t>& post) {
    // A bare dash and number is a post-release without a label: "1.0-1" equals "1.0.post1". Other
    // separators do not have this short form.
    if (rest.size() >= 2 && rest.front() == '-' && is_digit(rest[1])) {
        rest.remove_prefix(1);
        const DigitRun run = take_digit_run(rest);
        if (!run.value) return false;
        post = *run.value;
        return true;
    }
    std::string_view probe = rest;
    skip_separator(probe);
    const std::size_t len = match_post_label(probe);
    if (len == 0) return true;
    probe.remove_prefix(len);
    std::uint64_t number = 0;
    if (!take_label_number(probe, number)) return false;
    post = number;
    rest = probe;
    return true;
}

bool parse_dev(std::string_view& rest, std::optional<std::uint64_t>& dev) {
    std::string_view probe = rest;
    skip_separator(probe);
    // Needs no check for a following letter: "1.0devx" leaves "x", which parse_local refuses
    // because it does not start with "+".
    if (!starts_with_form(probe, "dev")) return true;
    probe.remove_prefix(3);
    std::uint64_t number = 0;
    if (!take_label_number(probe, number)) return false;
    dev = number;
    rest = probe;
    return true;
}

// Runs last, so it works on rest directly, and leftover text without a "+" is an error. "+abc.7"
// gives the text "abc" and the number 7.
bool parse_local(std::string_view& rest, std::vector<LocalSegment>& local) {
    if (rest.empty()) return true;
    if (rest.front() != '+') return false;
    rest.remove_prefix(1);
    for (;;) {
        std::size_t len = 0;
        while (len < rest.size() && (is_digit(rest[len]) || is_letter(rest[len]))) ++len;
        // Refuses an empty segment, as in "+", "+a." or "+a..b".
        if (len == 0) return false;
        local.push_back(LocalSegment::parse(rest.substr(0, len)));
        rest.remove_prefix(len);
        if (rest.empty()) return true;
        const char c = rest.front();
        if (c != '.' && c != '-' && c != '_') return true;  // the leftover fails the parse
        rest.remove_prefix(1);
    }
}

}  // namespace qarv::update_notifier::pep440::segments
