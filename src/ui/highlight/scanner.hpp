// A list of oniguruma patterns searched together: the first match at the
// lowest position wins, ties going to the earlier pattern.
//
//   auto s = Scanner::compile({"\\bdef\\b", "#.*$"});
//   Scanner::Result r = s->search(line, 0);   // r.status, r.index, r.captures
//
// The highlighter's stages, each in a file of its own:
//   grammar    grammar.hpp: the vendored TextMate grammars, read from JSON,
//              their rules compiled into pattern lists (one Scanner a rule);
//   tokenizer  tokenizer.hpp: the rule stack carried from line to line, and
//              the scope pushes and pops of each line;
//   scanner    this file: the first match of a pattern list, by oniguruma;
//   prefilter  prefilter.hpp: what a pattern's source tells of where its
//              matches may begin (prefilter.cpp reads it, building the
//              automaton of prefilter_automaton.hpp on the way);
//   own        three shapes of pattern matched here without the engine: a
//   matchers   fixed run of bytes, one word out of a list, a run of word
//              characters (read by prefilter_shapes.cpp, matched by
//              literal_search, keyword_search and run_search below).
// The prefilter, the own matchers, the probes and the bits of patterns that
// match nowhere are the speed layer: Scanner::use_prefilter(false) switches
// it off, and every pattern is then searched by the engine as it is. Both
// ways give the same tokens: fuzz_highlight_speed compares them over every
// vendored grammar, the engine tests over the samples; bench_highlight
// times both.
//
// Patterns use the Ruby syntax with every group capturing, on UTF-8. Every
// search runs under a retry limit, so a pattern that backtracks without end
// fails the search instead of hanging it.
//
// Each pattern is searched on its own and remembers its last search
// (LastSearch): searching the same subject again (the same subject id and
// length) from a later start reuses a match that still lies ahead, and a
// pattern that found nothing is not searched there again, in whichever list
// it is. Patterns using \G are always searched, as their match depends on
// the start. A list keeps a bit for each of its patterns found to match
// nowhere from its last start on, and passes over those without looking at
// them.
//
// A pattern whose match can only begin at certain bytes (see prefilter.hpp)
// is searched from the first of them, and not at all where none is left or
// where a byte every match needs is missing, nor where the first of them lies
// beyond a match an earlier pattern found (so it is compiled only once it may
// come first). One whose place must follow
// certain bytes or be a word boundary, or whose text must open in a certain
// way (prefilter::Prefix), is tried at each such place in turn. Places whose
// first two bytes, or whose text, no match can begin with are passed over. A
// pattern with many groups, searched often, is searched first without them,
// and so is each place of one whose places mostly hold no match.
// A pattern of a fixed run of ASCII bytes, of one word out of a list, or of a
// run of word characters, is matched without the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "ui/highlight/prefilter.hpp"

struct re_pattern_buffer;
struct re_registers;
struct OnigMatchParamStruct;

namespace qarv::ui::highlight {

// Backtracking steps one search may take before it gives up.
inline constexpr unsigned long kRetryLimit = 10'000'000;

// Offsets of one match and its groups; a group that took no part is [-1, -1).
struct Captures {
    const int* starts = nullptr;
    const int* ends = nullptr;
    int n = 0;
    int count() const { return n; }
    int start(int group) const { return starts[group]; }
    int end(int group) const { return ends[group]; }
};

// Which text a search is of: its id (Scanner::next_subject_id; 0: unknown,
// and then nothing is kept of the search) and its length (places in it are
// ints, so 32 bits hold it).
struct SubjectKey {
    std::uint64_t id = 0;
    std::uint32_t size = 0;
    bool operator==(const SubjectKey&) const = default;
};

// What a pattern's last search tells of a search of the same subject from a
// start at or after the one it began at (`from`):
//   Match       the first match from there begins at `at`;
//   Nowhere     no match begins anywhere from there;
//   NoneBefore  no match begins before `at`: the search stopped there (a
//               match beyond an earlier pattern's cannot come first), or it
//               was not made, the filters allowing no place before `at`;
//   Unknown     nothing (never searched, or the search failed).
// A pattern using \G keeps its searches under no subject: each tells
// nothing of the next.
struct LastSearch {
    enum class Outcome : std::uint8_t { Unknown, Match, Nowhere, NoneBefore };

    // The subject's key as two fields: a SubjectKey member takes 32 bytes
    // with its padding, and the pattern's flags after this would leave the
    // first cache line.
    std::uint64_t subject = 0;
    std::uint32_t size = 0;
    int from = 0;
    int at = 0;  // Match, NoneBefore
    Outcome outcome = Outcome::Unknown;

    static LastSearch of(const SubjectKey& s, int from) { return LastSearch{s.id, s.size, from}; }
    // Whether it speaks of a search of `s` from `start`.
    bool covers(const SubjectKey& s, int start) const {
        return s.id != 0 && subject == s.id && size == s.size && from <= start;
    }
    // Whether it is the answer of that search: a match at or after `start`, or none.
    bool answers(const SubjectKey& s, int start) const {
        return covers(s, start) && (outcome == Outcome::Nowhere || (outcome == Outcome::Match && at >= start));
    }
    // Whether that search may go on from `at`, no match lying between.
    bool resumes(const SubjectKey& s, int start) const {
        return covers(s, start) && outcome == Outcome::NoneBefore && at >= start;
    }
    void set(Outcome o, int place = 0) {
        outcome = o;
        at = place;
    }
};

// One pattern, shared by the scanners that list it and compiled when first
// searched. It keeps its last search, so one pattern must not be searched
// from two threads at once. What every search of a list reads of it comes
// first, in the first cache line.
class alignas(64) Pattern {
public:
    // Compiled now; the error names the pattern.
    static tl::expected<std::shared_ptr<const Pattern>, std::string> compile(std::string_view source);
    // Compiled on first use.
    static std::shared_ptr<const Pattern> lazy(std::string source);
    ~Pattern();
    // The source as given.
    std::string_view source() const { return source_; }
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

private:
    friend class Scanner;
    Pattern() = default;
    // Compiles the pattern once; false (with `error_` set) when it does not compile.
    bool ready() const;
    // Reads the filters below from the source once, compiled or not.
    void read_filter() const {
        if (!filter_read_) read_filter_now();
    }
    void read_filter_now() const;

    // A shared pattern is const, so its members are mutable. Searches
    // change only last_, the captures in region_ and the probe counts
    // below; the rest is set once, when the filters are read (read_filter)
    // or the pattern is compiled (ready, probe).

    // Read by every search of a list that holds the pattern, so first.
    mutable LastSearch last_;
    mutable bool filter_read_ = false;  // the filters below are read
    mutable bool filtered_ = false;     // and tell something
    bool uses_start_ = false;           // \G: the match depends on where a search starts
    mutable bool has_needs_ = false;    // needs_ is not empty
    mutable bool each_ = false;         // places are matched one by one
    // Read from the source before the first search: the bytes every match
    // needs from its place on, and those a match begins at (when known).
    mutable prefilter::ByteSet needs_;
    mutable std::optional<prefilter::ByteSet> first_;

    std::string source_;
    mutable re_pattern_buffer* reg_ = nullptr;
    mutable re_registers* region_ = nullptr;
    mutable std::string error_;
    mutable bool readable_ = false;  // the reading followed the whole pattern
    mutable std::optional<prefilter::ByteSet> before_;
    mutable bool boundary_ = false;
    mutable std::vector<prefilter::BytePair> pairs_;
    mutable std::unique_ptr<const prefilter::Prefix> prefix_;  // large: kept apart
    mutable std::optional<prefilter::Literal> literal_;  // matched here, without the engine
    mutable std::optional<prefilter::Keywords> words_;  // so too
    mutable std::optional<prefilter::Run> run_;         // and so too
    // The same pattern capturing no group, to find where a match is before
    // matching there with the groups: made once a pattern with many groups
    // has been searched a few times.
    mutable re_pattern_buffer* probe_ = nullptr;
    mutable int searches_ = 0;
    mutable bool may_probe_ = false;
    // Places matched one by one, and how many of them held a match.
    mutable std::uint32_t place_tries_ = 0;
    mutable std::uint32_t place_hits_ = 0;
};

class Scanner {
public:
    enum class Status { Match, NoMatch, Failed };
    struct Result {
        Status status = Status::NoMatch;
        int index = -1;  // which pattern matched
        Captures captures;
        std::string_view error;  // Failed: a pattern that does not compile names itself here
    };

    // Compiles every pattern; the error names the first pattern that fails.
    static tl::expected<std::unique_ptr<Scanner>, std::string> compile(const std::vector<std::string>& patterns);
    // Compiles one pattern alone, for checks.
    static tl::expected<void, std::string> check(std::string_view pattern);

    explicit Scanner(std::vector<std::shared_ptr<const Pattern>> patterns);
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // Searches `subject` from byte `start`. `subject_id` names the subject's
    // text (0: unknown, nothing is reused); a new text needs a new id, see
    // next_subject_id. The captures stay valid until the next search of a
    // scanner that shares the matching pattern.
    Result search(std::string_view subject, std::size_t start, std::uint64_t subject_id = 0);

    // A fresh id for a subject text, never 0.
    static std::uint64_t next_subject_id();
    // Whether searches skip what cannot match by the bytes matches begin at,
    // and search patterns with many groups without them first (on by
    // default); off, every pattern is searched from the start given, as it
    // is, to compare results.
    static void use_prefilter(bool on);

private:
    // Searches p for its first match from `start` (or on from where its
    // last search of the subject stopped) that may come before `bound`,
    // the best match so far, and keeps the outcome in p.last_; false when
    // the search failed.
    bool search_pattern(const Pattern& p, std::string_view subject, const SubjectKey& key, int start, int bound,
                        bool prefilter);
    // The first place from `start` where p's filters allow a match to
    // begin, looked for up to `limit` (returned when none is before it); -1
    // when there is none at all.
    int first_place(const Pattern& p, std::string_view subject, std::size_t start, std::size_t limit,
                    std::uint64_t subject_id);
    // The same once the bytes left in the subject allow one: each place.
    int scan_places(const Pattern& p, std::string_view subject, std::size_t start, std::size_t limit);
    // The searches below look for the first match from `start` that begins
    // at or before `limit`; none found (ONIG_MISMATCH) tells no more when
    // `limit` lies before the subject's end. `placed`: first_place gave
    // `start`, whose filters need no second reading.
    int filtered_search(const Pattern& p, std::string_view subject, std::size_t start, std::uint64_t subject_id,
                        std::size_t limit, bool placed);
    // A pattern of a literal (Pattern::literal_) matched from `start`.
    int literal_search(const Pattern& p, std::string_view subject, std::size_t start, std::size_t limit);
    // A pattern of keywords (Pattern::words_) matched from `start`.
    int keyword_search(const Pattern& p, std::string_view subject, std::size_t start, std::size_t limit);
    // A pattern of a run (Pattern::run_) matched from `start`.
    int run_search(const Pattern& p, std::string_view subject, std::size_t start, std::size_t limit);
    // Whether p's filters allow a match at `from`, an ASCII byte.
    static bool place_allowed(const Pattern& p, std::string_view subject, std::size_t from,
                              const prefilter::ByteSet& first, bool pairs);
    // onig_search from `from` to the end, through the probe when it has one.
    // (Its range does not bound where a match may begin: a match whose
    // literal part lies beyond the range is missed.)
    int engine_search(const Pattern& p, std::string_view subject, std::size_t from);
    // onig_match at `at`, through the probe where matches there mostly fail.
    int place_match(const Pattern& p, std::string_view subject, std::size_t at);
    // The pattern's probe, made now if it may have one; none if not.
    static re_pattern_buffer* probe(const Pattern& p);

    std::vector<std::shared_ptr<const Pattern>> patterns_;
    std::vector<const Pattern*> raw_;  // the same, for the search loop
    // The patterns found to match nowhere from the last start on in the
    // subject last searched, a bit each; true for every later start.
    std::vector<std::uint64_t> dead_;
    SubjectKey dead_subject_;
    int dead_at_ = 0;
    OnigMatchParamStruct* param_ = nullptr;
};

}  // namespace qarv::ui::highlight
