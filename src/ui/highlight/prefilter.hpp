// Which bytes a regular expression's match can begin with, read from its
// source, so a search over a text holding none of them can be skipped.
//
//   prefilter::Filter f = prefilter::read("\\bdef\\b");   // f.first {d}, f.needs {d, e, f}
//   if (f.first && !f.first->intersects(prefilter::ByteSet::of(line))) ...   // no match
//
// The reading is cautious: the set may hold bytes no match begins with, but
// never lacks one that some match does. Patterns that can match the empty
// text, and those using what the reading does not follow (back-references,
// subexpression calls, conditionals, intersections of classes, ...), give
// none: any start is possible.
//
// Three programs, a file each: the reader (read, in prefilter.cpp), the
// prefix automaton it builds on the way (Prefix, prefilter_automaton.cpp),
// and the shapes matched without the engine (literal, keywords, run, in
// prefilter_shapes.cpp).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qarv::ui::highlight::prefilter {

class ByteSet {
public:
    static ByteSet all();
    static ByteSet of(std::string_view text);

    void add(unsigned char c) { w_[c >> 6] |= std::uint64_t{1} << (c & 63); }
    void add_range(unsigned lo, unsigned hi) {
        for (unsigned c = lo; c <= hi && c < 256; ++c) add(static_cast<unsigned char>(c));
    }
    bool has(unsigned char c) const { return (w_[c >> 6] >> (c & 63)) & 1; }
    bool intersects(const ByteSet& o) const {
        return ((w_[0] & o.w_[0]) | (w_[1] & o.w_[1]) | (w_[2] & o.w_[2]) | (w_[3] & o.w_[3])) != 0;
    }
    ByteSet& operator|=(const ByteSet& o) {
        for (std::size_t i = 0; i < 4; ++i) w_[i] |= o.w_[i];
        return *this;
    }
    ByteSet operator&(const ByteSet& o) const {
        ByteSet out;
        for (std::size_t i = 0; i < 4; ++i) out.w_[i] = w_[i] & o.w_[i];
        return out;
    }
    ByteSet operator~() const {
        ByteSet out;
        for (std::size_t i = 0; i < 4; ++i) out.w_[i] = ~w_[i];
        return out;
    }
    bool operator==(const ByteSet& o) const {
        return ((w_[0] ^ o.w_[0]) | (w_[1] ^ o.w_[1]) | (w_[2] ^ o.w_[2]) | (w_[3] ^ o.w_[3])) == 0;
    }
    bool empty() const { return (w_[0] | w_[1] | w_[2] | w_[3]) == 0; }
    int count() const { return std::popcount(w_[0]) + std::popcount(w_[1]) + std::popcount(w_[2]) + std::popcount(w_[3]); }

private:
    std::array<std::uint64_t, 4> w_{};
};

using BytePair = std::pair<ByteSet, ByteSet>;

// What the text at a match's place opens with: an automaton over bytes, read
// from the pattern, that refuses a text only where no match can begin.
// Word boundaries and negative lookaheads are passed over; lookbehinds and
// "^" demand a byte before the place where they stand at it (further on they
// are passed); "$" holds wherever it is; a lookahead's own pattern stands
// for the rest of the match; past its last state, or past a piece it does
// not follow, it takes anything; and it stops reading at a byte beyond
// ASCII, or after a number of bytes, taking the rest.
class Prefix {
public:
    // The most states, each taking one byte of a class.
    static constexpr int kMostStates = 126;
    // The most bytes read from a place: the text beyond is taken, so that
    // trying every place of a line costs no more than a few reads of it.
    static constexpr std::size_t kMostRead = 64;

    // A set of states, and two marks: anything may follow, the text may end.
    struct States {
        std::array<std::uint64_t, 2> w{};
        static constexpr int kDone = 127;
        static constexpr int kEnd = 126;
        void add(int state) { w[static_cast<std::size_t>(state) >> 6] |= std::uint64_t{1} << (state & 63); }
        bool has(int state) const { return (w[static_cast<std::size_t>(state) >> 6] >> (state & 63)) & 1; }
        States& operator|=(const States& o) {
            w[0] |= o.w[0];
            w[1] |= o.w[1];
            return *this;
        }
    };

    // Whether a match may begin at `at` in `text` (up to the text's end).
    [[gnu::always_inline]] bool allows(std::string_view text, std::size_t at) const {
        return words_ == 1 ? run<1>(text, at) : run<2>(text, at);
    }
    int states() const { return states_; }
    // How many of a match's first bytes it reads in full, at the least.
    int rounds() const { return rounds_; }

private:
    friend class PrefixBuilder;

    // Sets of states in W words each, the marks in the last word's top bits.
    template <std::size_t W>
    bool run(std::string_view text, std::size_t at) const {
        constexpr std::uint64_t kDoneBit = std::uint64_t{1} << 63;
        constexpr std::uint64_t kEndBit = std::uint64_t{1} << 62;
        std::array<std::uint64_t, W> may;
        std::size_t starts = 0;
        if (const auto b = at == 0 ? 0x80u : static_cast<unsigned char>(text[at - 1]); b < 0x80) {
            starts = 1 + ((after_[b / 64] >> (b % 64)) & 1) + 2 * ((after_[2 + b / 64] >> (b % 64)) & 1);
        }
        const std::uint64_t* first = &sets_[starts * W];
        for (std::size_t w = 0; w < W; ++w) may[w] = first[w];
        const std::uint64_t* next = &sets_[(starts_ + classes_) * W];
        for (std::size_t i = at;; ++i) {
            if (may[W - 1] & kDoneBit) return true;
            if (i >= text.size()) return (may[W - 1] & kEndBit) != 0;
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x80 || i - at == kMostRead) return true;
            const std::uint64_t* takes = &sets_[(starts_ + std::size_t{class_[c]}) * W];
            std::array<std::uint64_t, W> took;
            std::uint64_t any = 0;
            for (std::size_t w = 0; w < W; ++w) {
                took[w] = may[w] & takes[w];
                any |= took[w];
            }
            if (any == 0) return false;
            may.fill(0);
            for (std::size_t w = 0; w < W; ++w) {
                for (std::uint64_t t = took[w]; t != 0; t &= t - 1) {
                    const std::uint64_t* n = &next[(w * 64 + static_cast<std::size_t>(std::countr_zero(t))) * W];
                    for (std::size_t v = 0; v < W; ++v) may[v] |= n[v];
                }
            }
        }
    }

    // One word per set up to 62 states, else two. The sets, each `words_`
    // words: the states that may take the first byte (`starts_` of them:
    // with no byte before, then per class of the byte before); per class of
    // bytes, the states taking them; per state, those that may take the
    // byte after it.
    std::size_t words_ = 1;
    std::size_t starts_ = 1;
    // The class of each ASCII byte before a place (up to four), in two
    // planes of bits: the class's low bit, then its high bit.
    std::array<std::uint64_t, 4> after_{};
    std::array<std::uint8_t, 128> class_{};  // per ASCII byte
    std::size_t classes_ = 0;
    std::vector<std::uint64_t> sets_;
    int states_ = 0;
    int rounds_ = 0;
};

// What a pattern (Ruby syntax, UTF-8) tells of where it can match: the bytes
// a match begins at (none: any place), bytes every match needs in the text
// from its place on (its literal characters, also in lookaheads), the byte
// that must come before its place (none: any, from a lookbehind it starts
// with), whether its place must be a word boundary (a leading \b), and the
// first two bytes of the text at its place: a pair out of the product of
// one of `pairs` (none: any pair; a place before the last byte only).
struct Filter {
    std::optional<ByteSet> first;
    ByteSet needs;
    std::optional<ByteSet> before;
    bool boundary = false;
    std::vector<BytePair> pairs;
    // What the text at the place opens with; none when it tells nothing.
    std::optional<Prefix> prefix;
    // Whether the pattern was read at all: then it uses nothing that refers
    // to its groups (back-references, calls, conditionals).
    bool read = false;
};
// Whether the bytes a and b may begin the text at a place, by `pairs`.
inline bool pair_allowed(const std::vector<BytePair>& pairs, unsigned char a, unsigned char b) {
    if (pairs.empty()) return true;
    for (const BytePair& p : pairs) {
        if (p.first.has(a) && p.second.has(b)) return true;
    }
    return false;
}
Filter read(std::string_view pattern);

// A pattern that matches a fixed run of ASCII bytes, each out of a set, and
// nothing else: literals or classes of literals (no ranges, no negation),
// inside groups that each take the whole run, after at most one negative
// lookbehind and before at most one negative lookahead of one such set. Such
// a match begins at a byte of `bytes`, goes on with a byte of each of
// `then`, the byte before not in `not_before` (or none before), the byte
// after not in `not_after` (or none after).
struct Literal {
    ByteSet bytes;
    std::vector<ByteSet> then;
    ByteSet not_before;
    ByteSet not_after;
    int groups = 0;
};
std::optional<Literal> literal(std::string_view pattern);

// A pattern that matches one word out of a list, a whole word of ASCII
// letters, digits and "_": "\\b(if|else)\\b", a group capturing it or not,
// with at most one negative lookbehind of a one-byte set by the first \\b.
struct Keywords {
    std::vector<std::string> words;  // sorted, each once
    ByteSet not_before;
    int groups = 0;
};
std::optional<Keywords> keywords(std::string_view pattern);

// A pattern that matches a run: one character of a class, then as many of
// another as there are ("[_[:alpha:]]\\w*"), maybe in a group taking it all,
// maybe between word boundaries (then both classes hold word characters
// only). The classes are given by their ASCII members: beyond ASCII, any
// letter or digit may belong to them.
struct Run {
    ByteSet head;
    ByteSet tail;
    bool boundary = false;
    int groups = 0;
};
std::optional<Run> run(std::string_view pattern);
// read(pattern).first
std::optional<ByteSet> first_bytes(std::string_view pattern);

}  // namespace qarv::ui::highlight::prefilter
