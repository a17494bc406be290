#include "ui/highlight/scanner.hpp"

#include <algorithm>
#include <bit>
#include <atomic>
#include <climits>
#include <mutex>
#include <vector>

#include <oniguruma.h>

namespace qarv::ui::highlight {

namespace {

void init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
        onig_initialize(encodings, 1);
    });
}

// Whether the pattern has a \G (and not the G of an escaped backslash).
bool has_start_anchor(std::string_view p) {
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        if (p[i] != '\\') continue;
        if (p[i + 1] == 'G') return true;
        ++i;
    }
    return false;
}

std::atomic<bool> g_prefilter{true};

// Places one search tries alone before the engine searches on from the next.
constexpr int kPlacesTried = 16;

// Patterns with this many groups get a probe (see engine_search) once
// searched this many times.
constexpr int kGroupsForProbe = 12;
constexpr int kSearchesBeforeProbe = 16;

bool is_word(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The end of the run of word bytes at `from`.
std::size_t word_end(std::string_view subject, std::size_t from) {
    while (from < subject.size() && is_word(static_cast<unsigned char>(subject[from]))) ++from;
    return from;
}

// A match of our own matchers: `at` to `end`, which every group of the
// pattern (its whole match and `groups` more) spans too.
int whole_match(OnigRegion* region, int groups, std::size_t at, std::size_t end) {
    if (onig_region_resize(region, groups + 1) != ONIG_NORMAL) return ONIGERR_MEMORY;
    for (int g = 0; g <= groups; ++g) {
        region->beg[g] = static_cast<int>(at);
        region->end[g] = static_cast<int>(end);
    }
    return static_cast<int>(at);
}

// The bytes of the last subject searched from each position on. Going back
// from the end, the set grows only where a byte is met for the first time:
// each set is kept once, and each position holds the number of its set.
struct SubjectBytes {
    std::uint64_t id = 0;
    const char* data = nullptr;
    std::size_t size = 0;
    std::vector<prefilter::ByteSet> sets;  // by how many bytes they hold
    std::vector<std::uint16_t> index;      // per position

    [[gnu::always_inline]] const prefilter::ByteSet& at(std::string_view s, std::uint64_t subject_id,
                                                         std::size_t start) {
        if (subject_id == 0 || subject_id != id || s.data() != data || s.size() != size) read(s, subject_id);
        return from(start);
    }
    [[gnu::noinline]] void read(std::string_view s, std::uint64_t subject_id) {
        sets.assign(1, prefilter::ByteSet{});
        if (index.size() < s.size() + 1) index.resize(s.size() + 1);
        std::uint16_t* at = index.data();
        at[s.size()] = 0;
        prefilter::ByteSet seen;
        std::uint16_t n = 0;
        for (std::size_t i = s.size(); i-- > 0;) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (!seen.has(c)) {
                seen.add(c);
                sets.push_back(seen);
                ++n;
            }
            at[i] = n;
        }
        id = subject_id;
        data = s.data();
        size = s.size();
    }
    // The same for the subject last given to at().
    const prefilter::ByteSet& from(std::size_t start) const { return sets[index[start]]; }
};
thread_local SubjectBytes t_subject;

const prefilter::ByteSet& all_bytes() {
    static const prefilter::ByteSet all = prefilter::ByteSet::all();
    return all;
}

}  // namespace

void Scanner::use_prefilter(bool on) { g_prefilter.store(on); }

std::shared_ptr<const Pattern> Pattern::lazy(std::string source) {
    std::shared_ptr<Pattern> out(new Pattern());
    out->uses_start_ = has_start_anchor(source);
    out->source_ = std::move(source);
    return out;
}

tl::expected<std::shared_ptr<const Pattern>, std::string> Pattern::compile(std::string_view source) {
    auto out = lazy(std::string(source));
    if (!out->ready()) return tl::unexpected(out->error_);
    return out;
}

bool Pattern::ready() const {
    if (reg_) return true;
    if (!error_.empty()) return false;
    init_once();
    OnigErrorInfo info{};
    const auto* p = reinterpret_cast<const OnigUChar*>(source_.data());
    int rc = onig_new(&reg_, p, p + source_.size(), ONIG_OPTION_CAPTURE_GROUP, ONIG_ENCODING_UTF8,
                      ONIG_SYNTAX_DEFAULT, &info);
    if (rc != ONIG_NORMAL) {
        reg_ = nullptr;
        OnigUChar text[ONIG_MAX_ERROR_MESSAGE_LEN];
        onig_error_code_to_str(text, rc, &info);
        error_ = std::string(reinterpret_cast<char*>(text)) + " in pattern " + source_;
        return false;
    }
    region_ = onig_region_new();
    read_filter();
    may_probe_ = readable_ && !uses_start_ && onig_number_of_captures(reg_) >= kGroupsForProbe;
    return true;
}

void Pattern::read_filter_now() const {
    filter_read_ = true;
    prefilter::Filter filter = prefilter::read(source_);
    readable_ = filter.read;
    first_ = filter.first;
    needs_ = filter.needs;
    has_needs_ = !needs_.empty();
    before_ = filter.before;
    boundary_ = filter.boundary;
    pairs_ = std::move(filter.pairs);
    if (filter.prefix) prefix_ = std::make_unique<const prefilter::Prefix>(std::move(*filter.prefix));
    // A prefix that reads the first two bytes in full tells all the pairs do.
    if (prefix_ && prefix_->rounds() >= 2) pairs_.clear();
    literal_ = prefilter::literal(source_);
    if (!literal_) words_ = prefilter::keywords(source_);
    if (!literal_ && !words_) run_ = prefilter::run(source_);
    filtered_ = literal_ || words_ || run_ || first_ || before_ || boundary_ || !pairs_.empty() || !needs_.empty() ||
                prefix_ != nullptr;
    // Places are matched one by one where few pass: after bytes other than
    // most, at a word boundary and with a pair of bytes to begin, or where
    // the text must open in a certain way.
    each_ = (before_ && before_->count() <= 224) || (boundary_ && !pairs_.empty()) || prefix_ != nullptr;
}

Pattern::~Pattern() {
    if (reg_) onig_free(reg_);
    if (probe_) onig_free(probe_);
    if (region_) onig_region_free(region_, 1);
}

tl::expected<void, std::string> Scanner::check(std::string_view pattern) {
    auto p = Pattern::compile(pattern);
    if (!p) return tl::unexpected(p.error());
    return {};
}

tl::expected<std::unique_ptr<Scanner>, std::string> Scanner::compile(const std::vector<std::string>& patterns) {
    std::vector<std::shared_ptr<const Pattern>> compiled;
    compiled.reserve(patterns.size());
    for (const std::string& p : patterns) {
        auto one = Pattern::compile(p);
        if (!one) return tl::unexpected(one.error());
        compiled.push_back(std::move(*one));
    }
    return std::make_unique<Scanner>(std::move(compiled));
}

Scanner::Scanner(std::vector<std::shared_ptr<const Pattern>> patterns)
    : patterns_(std::move(patterns)), dead_((patterns_.size() + 63) / 64) {
    raw_.reserve(patterns_.size());
    for (const auto& p : patterns_) raw_.push_back(p.get());
    param_ = onig_new_match_param();
    onig_initialize_match_param(param_);
    onig_set_retry_limit_in_search_of_match_param(param_, kRetryLimit);
    onig_set_retry_limit_in_match_of_match_param(param_, kRetryLimit);
}

Scanner::~Scanner() {
    if (param_) onig_free_match_param(param_);
}

std::uint64_t Scanner::next_subject_id() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// Whether a match of p may begin at `from`, by the byte there, the pair
// there, and the byte before. An ASCII byte at `from` only.
[[gnu::always_inline]] inline bool Scanner::place_allowed(const Pattern& p, std::string_view subject,
                                                          std::size_t from, const prefilter::ByteSet& first,
                                                          bool pairs) {
    const auto c = static_cast<unsigned char>(subject[from]);
    if (!first.has(c)) return false;
    if (pairs && from + 1 < subject.size() &&
        !prefilter::pair_allowed(p.pairs_, c, static_cast<unsigned char>(subject[from + 1]))) {
        return false;
    }
    if (from > 0) {
        const auto before = static_cast<unsigned char>(subject[from - 1]);
        if (p.before_ && !p.before_->has(before)) return false;
        if (p.boundary_ && before < 0x80 && is_word(before) == is_word(c)) return false;
    } else if (p.boundary_ && !is_word(c)) {
        return false;
    }
    return !p.prefix_ || p.prefix_->allows(subject, from);
}

// Only ASCII is stepped over, so every place passed is one a search from the
// given start would try, whatever the bytes beyond ASCII are: the first other
// byte counts as a place.
[[gnu::always_inline]] inline int Scanner::first_place(const Pattern& p, std::string_view subject, std::size_t start,
                                                       std::size_t limit, std::uint64_t subject_id) {
    const prefilter::ByteSet& left = t_subject.at(subject, subject_id, start);
    if (p.has_needs_ && (left & p.needs_) != p.needs_) return -1;
    if (p.first_ && !left.intersects(*p.first_)) return -1;
    return scan_places(p, subject, start, limit);
}

int Scanner::scan_places(const Pattern& p, std::string_view subject, std::size_t start, std::size_t limit) {
    const prefilter::ByteSet& first = p.first_ ? *p.first_ : all_bytes();
    const bool pairs = !p.pairs_.empty();
    const std::size_t size = subject.size();
    const std::size_t stop = std::min(size, limit);
    for (std::size_t from = start; from < stop; ++from) {
        if (static_cast<unsigned char>(subject[from]) >= 0x80) return static_cast<int>(from);
        if (!place_allowed(p, subject, from, first, pairs)) continue;
        if (p.has_needs_ && (t_subject.from(from) & p.needs_) != p.needs_) return -1;
        return static_cast<int>(from);
    }
    if (stop < size) return static_cast<int>(stop);
    // A match that begins at no byte has none of the bytes it begins at.
    return p.first_ ? -1 : static_cast<int>(size);
}

// A match can only begin at a byte of p.first_ and needs every byte of
// p.needs_ from there on: none is searched for where they are not left, and
// the search starts at the first byte it can begin at.
int Scanner::filtered_search(const Pattern& p, std::string_view subject, std::size_t start, std::uint64_t subject_id,
                             std::size_t limit, bool placed) {
    if (!placed) {
        const prefilter::ByteSet& left = t_subject.at(subject, subject_id, start);
        if ((left & p.needs_) != p.needs_) return ONIG_MISMATCH;
        if (p.first_ && !left.intersects(*p.first_)) return ONIG_MISMATCH;
    }
    const std::size_t size = subject.size();
    if (p.literal_) return literal_search(p, subject, start, limit);
    if (p.words_) return keyword_search(p, subject, start, limit);
    if (p.run_) return run_search(p, subject, start, limit);
    // \G stands for the start given: a pattern using it is searched from there.
    if (p.uses_start_) return engine_search(p, subject, start);
    // Only ASCII is stepped over, so every place passed is one a search from
    // the given start would try, whatever the bytes beyond ASCII are; from
    // the first other byte on, the engine searches alone. A pattern whose
    // place must follow certain bytes is matched at each place that does, a
    // few at most, so one search takes no more than a few times the
    // engine's retry limit; then the engine searches on from the next one.
    int tries = p.each_ ? kPlacesTried : 0;
    const prefilter::ByteSet& first = p.first_ ? *p.first_ : all_bytes();
    const bool pairs = !p.pairs_.empty();
    const std::size_t stop = std::min(size, limit + 1);
    std::size_t from = start;
    for (bool known = placed; from < stop; ++from, known = false) {
        if (static_cast<unsigned char>(subject[from]) >= 0x80) break;
        if (!known) {
            if (!place_allowed(p, subject, from, first, pairs)) continue;
            if ((t_subject.from(from) & p.needs_) != p.needs_) return ONIG_MISMATCH;
        }
        if (tries == 0) break;
        // A match found here is the first: no place before it can hold one.
        --tries;
        int rc = place_match(p, subject, from);
        if (rc >= 0) return static_cast<int>(from);
        if (rc != ONIG_MISMATCH) return rc;
    }
    if (from == stop && stop < size) return ONIG_MISMATCH;  // none up to the limit
    // A match that begins at no byte has none of the bytes it begins at.
    if (from == size && p.first_) return ONIG_MISMATCH;
    return engine_search(p, subject, from);
}

// Over ASCII the places the engine tries are the bytes; from the first other
// byte on (where broken UTF-8 may join bytes into one character), the
// engine searches.
int Scanner::literal_search(const Pattern& p, std::string_view subject, std::size_t start, std::size_t limit) {
    const prefilter::Literal& lit = *p.literal_;
    const std::size_t size = subject.size();
    const std::size_t stop = std::min(size, limit + 1);
    const std::size_t length = 1 + lit.then.size();
    for (std::size_t at = start; at < stop; ++at) {
        const auto c = static_cast<unsigned char>(subject[at]);
        if (c >= 0x80) return engine_search(p, subject, at);
        if (!lit.bytes.has(c)) continue;
        if (at + length > size) continue;
        // The bytes after a place's byte are ASCII to match: others are not.
        bool taken = true;
        for (std::size_t k = 0; k < lit.then.size() && taken; ++k) {
            taken = lit.then[k].has(static_cast<unsigned char>(subject[at + 1 + k]));
        }
        if (!taken) continue;
        if (at > 0 && !lit.not_before.empty()) {
            // A byte beyond ASCII before the place may belong to the character
            // before it (in broken UTF-8): the engine reads that.
            const auto before = static_cast<unsigned char>(subject[at - 1]);
            if (before >= 0x80) return engine_search(p, subject, at);
            if (lit.not_before.has(before)) continue;
        }
        if (at + length < size && lit.not_after.has(static_cast<unsigned char>(subject[at + length]))) continue;
        return whole_match(p.region_, lit.groups, at, at + length);
    }
    return ONIG_MISMATCH;
}

// A match begins at a word's first byte, after a byte that is no part of a
// word, and takes the whole word. Where a byte beyond ASCII is next to the
// word (maybe a letter), the engine searches from the word on.
int Scanner::keyword_search(const Pattern& p, std::string_view subject, std::size_t start, std::size_t limit) {
    const prefilter::Keywords& kw = *p.words_;
    const std::size_t size = subject.size();
    const std::size_t stop = std::min(size, limit + 1);
    std::size_t at = start;
    while (at < stop) {
        const auto c = static_cast<unsigned char>(subject[at]);
        if (c >= 0x80) return engine_search(p, subject, at);
        if (!is_word(c)) {
            ++at;
            continue;
        }
        if (at > 0) {
            const auto before = static_cast<unsigned char>(subject[at - 1]);
            if (before >= 0x80) return engine_search(p, subject, at);
            if (is_word(before)) {
                at = word_end(subject, at);
                continue;
            }
        }
        const std::size_t end = word_end(subject, at);
        if (end < size && static_cast<unsigned char>(subject[end]) >= 0x80) return engine_search(p, subject, at);
        const std::string_view word = subject.substr(at, end - at);
        if ((at == 0 || !kw.not_before.has(static_cast<unsigned char>(subject[at - 1]))) &&
            std::binary_search(kw.words.begin(), kw.words.end(), word)) {
            return whole_match(p.region_, kw.groups, at, end);
        }
        at = end;
    }
    return ONIG_MISMATCH;
}

// A match begins at a byte of the head (at a word's first byte, with
// boundaries) and takes the tail's bytes after it. Where a byte beyond ASCII
// comes before the place or after the run (maybe a letter), the engine
// searches from there.
int Scanner::run_search(const Pattern& p, std::string_view subject, std::size_t start, std::size_t limit) {
    const prefilter::Run& run = *p.run_;
    const std::size_t size = subject.size();
    const std::size_t stop = std::min(size, limit + 1);
    std::size_t at = start;
    while (at < stop) {
        const auto c = static_cast<unsigned char>(subject[at]);
        if (c >= 0x80) return engine_search(p, subject, at);
        if (!run.head.has(c)) {
            ++at;
            continue;
        }
        if (run.boundary && at > 0) {
            const auto before = static_cast<unsigned char>(subject[at - 1]);
            if (before >= 0x80) return engine_search(p, subject, at);
            if (is_word(before)) {
                at = word_end(subject, at);
                continue;
            }
        }
        std::size_t end = at + 1;
        while (end < size && run.tail.has(static_cast<unsigned char>(subject[end]))) ++end;
        if (end < size && static_cast<unsigned char>(subject[end]) >= 0x80) return engine_search(p, subject, at);
        if (run.boundary && end < size && is_word(static_cast<unsigned char>(subject[end]))) {
            // No boundary inside the word: none of its places can match.
            at = word_end(subject, end);
            continue;
        }
        return whole_match(p.region_, run.groups, at, end);
    }
    return ONIG_MISMATCH;
}

// The pattern capturing no group, compiled on first use.
re_pattern_buffer* Scanner::probe(const Pattern& p) {
    if (p.probe_ || !p.may_probe_) return p.probe_;
    OnigErrorInfo info{};
    const auto* src = reinterpret_cast<const OnigUChar*>(p.source_.data());
    if (onig_new(&p.probe_, src, src + p.source_.size(), ONIG_OPTION_DONT_CAPTURE_GROUP, ONIG_ENCODING_UTF8,
                 ONIG_SYNTAX_DEFAULT, &info) != ONIG_NORMAL) {
        p.probe_ = nullptr;
        p.may_probe_ = false;
    }
    return p.probe_;
}

// A place where matches mostly fail is tried first without the groups: the
// engine then sets up less for each try.
int Scanner::place_match(const Pattern& p, std::string_view subject, std::size_t at) {
    const auto* str = reinterpret_cast<const OnigUChar*>(subject.data());
    const auto* end = str + subject.size();
    const bool rarely = ++p.place_tries_ > kSearchesBeforeProbe && p.place_hits_ * 4 < p.place_tries_;
    if (rarely && p.may_probe_ && g_prefilter.load(std::memory_order_relaxed)) {
        if (re_pattern_buffer* without = probe(p)) {
            const int rc = onig_match_with_param(without, str, end, str + at, nullptr, ONIG_OPTION_NONE, param_);
            if (rc < 0) return rc;
        }
    }
    const int rc = onig_match_with_param(p.reg_, str, end, str + at, p.region_, ONIG_OPTION_NONE, param_);
    if (rc >= 0) ++p.place_hits_;
    return rc;
}

// Where a match begins does not depend on which groups capture, and a
// pattern that does not refer to its groups matches the same without them;
// the engine then spends less on each place. The match found is taken
// again with the groups, at its place.
int Scanner::engine_search(const Pattern& p, std::string_view subject, std::size_t from) {
    const auto* str = reinterpret_cast<const OnigUChar*>(subject.data());
    const auto* end = str + subject.size();
    const bool probing = p.may_probe_ && g_prefilter.load(std::memory_order_relaxed);
    re_pattern_buffer* without = nullptr;
    if (probing && (p.probe_ || ++p.searches_ == kSearchesBeforeProbe)) without = probe(p);
    if (without) {
        int at = onig_search_with_param(without, str, end, str + from, end, nullptr, ONIG_OPTION_NONE, param_);
        if (at < 0) return at;
        int rc = onig_match_with_param(p.reg_, str, end, str + at, p.region_, ONIG_OPTION_NONE, param_);
        if (rc >= 0) return at;
        if (rc != ONIG_MISMATCH) return rc;
    }
    return onig_search_with_param(p.reg_, str, end, str + from, end, p.region_, ONIG_OPTION_NONE, param_);
}

[[gnu::always_inline]] inline bool Scanner::search_pattern(const Pattern& p, std::string_view subject,
                                                           const SubjectKey& key, int start, int bound,
                                                           bool prefilter) {
    using Outcome = LastSearch::Outcome;
    LastSearch& last = p.last_;
    int from = start;
    // Searched before only up to a place, none lying before it: the search
    // goes on from there, and not at all while the place is beyond the best
    // match so far (the place stays the first from every start up to it).
    const bool resume = prefilter && last.resumes(key, start);
    if (resume) {
        if (last.at >= bound) return true;
        from = last.at;
    } else {
        last = LastSearch::of(p.uses_start_ ? SubjectKey{} : key, start);
    }
    if (prefilter) {
        p.read_filter();
        // \G stands for the start given: a pattern using it is searched
        // from there.
        if (p.filtered_ && !p.uses_start_) {
            // A pattern whose first place lies beyond the best match so far
            // cannot come first (a tie goes to the earlier): it is neither
            // searched nor compiled yet. Places are looked for up to the
            // best match only, and on from there the next time.
            from = first_place(p, subject, static_cast<std::size_t>(from), static_cast<std::size_t>(bound), key.id);
            if (from < 0) {
                last.set(Outcome::Nowhere);
                return true;
            }
            if (from >= bound) {
                last.set(Outcome::NoneBefore, from);
                return true;
            }
        }
    }
    if (!p.ready()) {
        last = LastSearch{};
        return false;
    }
    // A match after the best one so far cannot come first: the search stops
    // there, and none found tells only that none lies before it.
    const std::size_t size = subject.size();
    const std::size_t limit = prefilter && bound != INT_MAX ? static_cast<std::size_t>(bound) : size;
    const int rc = !prefilter || !p.filtered_
                       ? engine_search(p, subject, static_cast<std::size_t>(from))
                       : filtered_search(p, subject, static_cast<std::size_t>(from), key.id, limit, !p.uses_start_);
    if (rc >= 0) {
        last.set(Outcome::Match, rc);
    } else if (rc != ONIG_MISMATCH) {
        last = LastSearch{};
        return false;
    } else if (limit < size) {
        last.set(Outcome::NoneBefore, static_cast<int>(limit));
    } else {
        last.set(Outcome::Nowhere);
    }
    return true;
}

Scanner::Result Scanner::search(std::string_view subject, std::size_t start, std::uint64_t subject_id) {
    using Outcome = LastSearch::Outcome;
    Result r;
    if (patterns_.empty() || start > subject.size()) return r;
    const int at = static_cast<int>(start);
    const SubjectKey key{subject_id, static_cast<std::uint32_t>(subject.size())};
    const bool prefilter = g_prefilter.load(std::memory_order_relaxed);
    // Patterns that match nowhere from here on in this subject are passed
    // over without a visit: the list keeps them as bits. They stay so for
    // every later start; a start before the last one begins afresh.
    const bool skip = prefilter && subject_id != 0;
    if (skip && (key != dead_subject_ || at < dead_at_)) {
        std::fill(dead_.begin(), dead_.end(), 0);
        dead_subject_ = key;
    }
    if (skip) dead_at_ = at;
    // The first match so far: which pattern, and where it begins; a match
    // beginning after it cannot come first.
    std::size_t best = 0;
    int bound = INT_MAX;
    const std::size_t count = raw_.size();
    bool done = false;
    for (std::size_t w = 0; w * 64 < count && !done; ++w) {
        std::uint64_t left = skip ? ~dead_[w] : ~std::uint64_t{0};
        if (count - w * 64 < 64) left &= (std::uint64_t{1} << (count - w * 64)) - 1;
        for (; left != 0; left &= left - 1) {
            const std::size_t i = w * 64 + static_cast<std::size_t>(std::countr_zero(left));
            const Pattern& p = *raw_[i];
            if (!p.last_.answers(key, at) && !search_pattern(p, subject, key, at, bound, prefilter)) {
                r.status = Status::Failed;
                r.error = p.error_;
                return r;
            }
            const LastSearch& last = p.last_;
            if (last.outcome == Outcome::Nowhere) {
                if (skip && !p.uses_start_) dead_[w] |= std::uint64_t{1} << (i % 64);
            } else if (last.outcome == Outcome::Match && last.at < bound) {
                best = i;
                bound = last.at;
                if (bound == at) {  // nothing later can come first
                    done = true;
                    break;
                }
            }
        }
    }
    if (bound == INT_MAX) return r;
    r.status = Status::Match;
    r.index = static_cast<int>(best);
    const OnigRegion* region = patterns_[best]->region_;
    r.captures = Captures{region->beg, region->end, region->num_regs};
    return r;
}

}  // namespace qarv::ui::highlight
