// The bytes a pattern's match can begin at: read right from the pattern's
// source, and never missing a byte at which the regex engine finds a match.
#include "ui/highlight/prefilter.hpp"

#include <cctype>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/highlight/grammar.hpp"
#include "ui/highlight/scanner.hpp"
#include "support/scratch.hpp"

namespace {

using namespace qarv::ui::highlight;

struct Case {
    const char* pattern;
    const char* holds;     // bytes the set must hold; null: no set at all
    const char* lacks = "";  // bytes it must not hold
};

const Case kCases[] = {
    {"\\bdef\\b", "d", "ef \n"},
    {"abc|xyz", "ax", "byz"},
    {"a?b", "ab", "c"},
    {"a{0,2}b", "ab", "c"},
    {"a{2}b", "a", "b"},
    {"a{,2}b", "ab", "c"},
    {"a{x}", "a", "{x"},  // not a repetition: a literal "{"
    {"\\s+{1,0}/", " /", "a"},  // least above most: may be none
    {"(?=foo)\\w+", "f", "ab_ "},
    {"(?:ab)?(?=c)", "ac", "b"},
    {"(?<=\\.)foo", "f", "."},
    {"(?!x)y", "y", "x"},
    {"[^a-z]", "A0 \n\xC3", "az"},
    {"[a-c\\d]", "abc09", "dxA"},
    {"[^\\w]", " -\xC3", "a_0"},
    {"[[:alpha:]_]", "aZ_\xC3", "0 "},
    {"[]a]", "]a", "b"},
    {"(?x) a # note\n b", "a", " #b"},
    {"(?x)[ #]", " #", "a"},
    {"\\x41|\\u00e9|\\t", "A\xC3\t", "a"},
    {"a(?i)b|c", "a", "bc"},  // the options take the rest of the group: a(?i:b|c)
    {"(?i:k)", "kK\xE2", "j"},
    {"(?i)[a-c]", "abcABC\xC3", "d"},
    {"(?<word>x)(?#note)", "x", "w("},
    {"(?=b)\\p{Alpha}", "b", "a"},
    {"x*", nullptr},
    {"$", nullptr},
    {"(?=a)?", nullptr},
    {"\\1a", nullptr},
    {"\\k<n>", nullptr},
    {"[a&&b]", nullptr},
    {"(?(1)a|b)", nullptr},
    {"(?~ab)", nullptr},
    {"(?i)\xC3\xA9", nullptr},  // may fold to ASCII
    {"a(b", nullptr},
};

TEST(HighlightPrefilter, FirstBytesOfPatterns) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pattern);
        auto set = prefilter::first_bytes(c.pattern);
        if (!c.holds) {
            EXPECT_FALSE(set.has_value());
            continue;
        }
        ASSERT_TRUE(set.has_value());
        for (const char* b = c.holds; *b; ++b) EXPECT_TRUE(set->has(static_cast<unsigned char>(*b))) << "lacks " << *b;
        for (const char* b = c.lacks; *b; ++b) EXPECT_FALSE(set->has(static_cast<unsigned char>(*b))) << "holds " << *b;
    }
}

TEST(HighlightPrefilter, BytesEveryMatchNeeds) {
    const std::pair<const char*, const char*> cases[] = {
        {"\\bdef\\b", "def"},
        {"interface|int", "int"},
        {"a*bc", "bc"},
        {"(?=foo)x", "fox"},
        {"(?!foo)x|(?<=bar)x", "x"},
        {"(?i)abc", ""},
        {"a(?i)bc", "a"},
        {"(ab)?c", "c"},
        {"x{0,3}y{2}", "y"},
        {"\\.\\n", ".\n"},
        {"[ab]c\\w", "c"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\\1a", ""},  // not read at all
        {"\\p|>x", ""},  // "\\p" without "{" is the letter to the engine: not read
    };
    for (auto [pattern, needs] : cases) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(prefilter::read(pattern).needs, prefilter::ByteSet::of(needs));
    }
}

// What a place must follow: the bytes a leading lookbehind ends with (or
// other than the one character a negative one refuses), a leading \b.
TEST(HighlightPrefilter, WhatComesBeforeAMatch) {
    struct Before {
        const char* pattern;
        const char* holds;  // null: no byte is ruled out
        const char* lacks;
        bool boundary;
    };
    const Before cases[] = {
        {"(?<=[(,]|=>|^return)\\s*x", "(,>n", "=r ax", false},
        {"(?<!\\+\\+|--)(?<=\\*)\\{", "*", "+-{", false},
        {"(?<=a(?=b)\\b)c", "a", "bc", false},
        {"(?<!\\.)foo", "a( \xC3", ".", false},
        {"(?<![$_[:alnum:]])(?:let|var)", "(.\xA9", "$_a0Z", false},
        {"(?<![^a])z", "a\xC3", "bz ", false},
        {"(?<!\\w)(?<=[a-c_ ])x", " ", "a_d", false},
        {"\\b(?<!\\.)(if|in)\\b", " (", ".", true},
        {"(\\bfoo|\\bbar)", nullptr, "", true},
        {"(?=a)\\b(?<=[ab])", "ab", "c", true},
        {"(?<=x)?y", nullptr, "", false},       // may be left out
        {"(?:a)?(?<=x)y", nullptr, "", false},  // after a piece that may take text
        {"a(?<=a)", nullptr, "", false},
        {"(?<=x)a|b", nullptr, "", false},      // one alternative demands nothing
        {"(?:\\b|x)y", nullptr, "", false},
        {"(?<=x|)y", nullptr, "", false},       // the lookbehind may take nothing
        {"(?<!ab)c", nullptr, "", false},       // refuses two characters
        {"(?i:(?<!k))z", nullptr, "", false},   // refuses k, K and the Kelvin sign
        {"(?<!.)z", nullptr, "", false},
    };
    for (const Before& c : cases) {
        SCOPED_TRACE(c.pattern);
        const prefilter::Filter f = prefilter::read(c.pattern);
        EXPECT_EQ(f.boundary, c.boundary);
        if (!c.holds) {
            EXPECT_FALSE(f.before.has_value());
            continue;
        }
        ASSERT_TRUE(f.before.has_value());
        for (const char* b = c.holds; *b; ++b) EXPECT_TRUE(f.before->has(static_cast<unsigned char>(*b))) << "lacks " << *b;
        for (const char* b = c.lacks; *b; ++b) EXPECT_FALSE(f.before->has(static_cast<unsigned char>(*b))) << "holds " << *b;
    }
}

// The first two bytes of the text where a match begins.
TEST(HighlightPrefilter, FirstTwoBytes) {
    struct Two {
        const char* pattern;
        std::vector<const char*> allowed;  // empty: any pair
        std::vector<const char*> refused;
    };
    const Two cases[] = {
        {"\\b(do|else|for|fn)\\b", {"do", "el", "fo", "fn"}, {"di", "ef", "fa", "d "}},
        {"a(?=b)|(?=cd)", {"ab", "cd"}, {"aa", "ce", "ba"}},
        {"x*y", {"xx", "xy", "y ", "yz"}, {"xz"}},
        {"(?:ab)+|c{2,}", {"ab", "cc"}, {"aa", "ca"}},
        {"[ab]c?(?=d)", {"ac", "bd"}, {"aa", "be"}},
        {"(?<=\\()\\s*\\{", {" {", "\t ", "{x"}, {" x", "x{"}},
        {"\xC3\xA9|\\w\\.", {"\xC3\xA9", "a.", "\xC3\xA8"}, {"ab"}},
        {"(?=\\w)[a-z]+!", {"ab", "a!"}, {"a.", "!a"}},
        {"\\w", {}, {}},  // the first byte tells all
        {"a|", {}, {}},   // may take nothing anywhere
        {"\\1ab", {}, {}},
    };
    for (const Two& c : cases) {
        SCOPED_TRACE(c.pattern);
        const prefilter::Filter f = prefilter::read(c.pattern);
        EXPECT_EQ(f.pairs.empty(), c.allowed.empty());
        auto allowed = [&](const char* two) {
            return prefilter::pair_allowed(f.pairs, static_cast<unsigned char>(two[0]), static_cast<unsigned char>(two[1]));
        };
        for (const char* two : c.allowed) EXPECT_TRUE(allowed(two)) << "refuses " << two;
        for (const char* two : c.refused) EXPECT_FALSE(allowed(two)) << "allows " << two;
    }
}

bool word_byte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Patterns of a fixed run of ASCII bytes, matched without the engine: what
// is read as one, and what is not.
TEST(HighlightPrefilter, LiteralPatterns) {
    struct OneCase {
        const char* pattern;
        const char* bytes;  // null: not read as a literal
        const char* not_before = "";
        const char* not_after = "";
        int groups = 0;
        std::vector<const char*> then = {};
    };
    const OneCase cases[] = {
        {",", ","},
        {" ", " "},
        {"}", "}"},
        {"[()]", "()"},
        {"[$.*|{]", "$.*|{"},
        {"\\(", "("},
        {"(\\()", "(", "", "", 1},
        {"((\\)))", ")", "", "", 2},
        {":(?!:)", ":", "", ":"},
        {"(?<!=)[<>]", "<>", "="},
        {"(?<![<>])=(?![=>])", "=", "<>", "=>"},
        {"&(?![\\&=])", "&", "", "&="},
        {"{", nullptr},
        {"]", nullptr},
        {"ab", "a", "", "", 0, {"b"}},
        {"(\\*/)", "*", "", "", 1, {"/"}},
        {"/\\*(?!\\*)", "/", "", "*", 0, {"*"}},
        {"[<>]=[=!]", "<>", "", "", 0, {"=", "=!"}},
        {"a+", nullptr},
        {"ab+", nullptr},
        {"ab{2}", nullptr},
        {"ab|c", nullptr},
        {"ab.", nullptr},
        {".", nullptr},
        {"[^a]", nullptr},
        {"[a-c]", nullptr},
        {"[]a]", nullptr},
        {"[]", nullptr},
        {"[[:alpha:]]", nullptr},
        {"[a&&b]", nullptr},
        {"\\w", nullptr},
        {"\\1", nullptr},
        {"\\<", nullptr},
        {"(?i)a", nullptr},
        {"(?:a)", nullptr},
        {"(?<n>a)", nullptr},
        {"(a)|b", nullptr},
        {"(a)(b)", nullptr},
        {"(a", nullptr},
        {"a)", nullptr},
        {"(?<=a)b", nullptr},
        {"(?=a)b", nullptr},
        {"(?!a)b", nullptr},
        {"a(?<!b)", nullptr},
        {"(?<!a)", nullptr},
        {"\xC3\xA9", nullptr},
        {"\t", nullptr},
    };
    for (const OneCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto one = prefilter::literal(c.pattern);
        if (!c.bytes) {
            EXPECT_FALSE(one.has_value());
            continue;
        }
        ASSERT_TRUE(one.has_value());
        EXPECT_EQ(one->bytes, prefilter::ByteSet::of(c.bytes));
        EXPECT_EQ(one->not_before, prefilter::ByteSet::of(c.not_before));
        EXPECT_EQ(one->not_after, prefilter::ByteSet::of(c.not_after));
        EXPECT_EQ(one->groups, c.groups);
        ASSERT_EQ(one->then.size(), c.then.size());
        for (std::size_t k = 0; k < c.then.size(); ++k) EXPECT_EQ(one->then[k], prefilter::ByteSet::of(c.then[k]));
    }
}

// Patterns of keywords, matched without the engine: what is read as one.
TEST(HighlightPrefilter, KeywordPatterns) {
    struct KeywordCase {
        const char* pattern;
        std::vector<std::string> words;  // empty: not read as keywords
        const char* not_before = "";
        int groups = 1;
    };
    const KeywordCase cases[] = {
        {"\\b(if|else|as|async|as)\\b", {"as", "async", "else", "if"}},
        {"\\b(?:u8|i8|_x)\\b", {"_x", "i8", "u8"}, "", 0},
        {"\\b(?<!\\.)(await|yield)\\b", {"await", "yield"}, "."},
        {"(?<![.$])\\b(abs)\\b", {"abs"}, ".$"},
        {"\\b(if|else)", {}},
        {"(if|else)\\b", {}},
        {"\\b(if|)\\b", {}},
        {"\\b(if|el+se)\\b", {}},
        {"\\b(if|else)\\b\\s", {}},
        {"\\b(?i:if)\\b", {}},
        {"\\b(if)(else)\\b", {}},
        {"\\b(?<=\\.)(if)\\b", {}},
        {"\\b(\xC3\xA9t\xC3\xA9)\\b", {}},
    };
    for (const KeywordCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto kw = prefilter::keywords(c.pattern);
        if (c.words.empty()) {
            EXPECT_FALSE(kw.has_value());
            continue;
        }
        ASSERT_TRUE(kw.has_value());
        EXPECT_EQ(kw->words, c.words);
        EXPECT_EQ(kw->not_before, prefilter::ByteSet::of(c.not_before));
        EXPECT_EQ(kw->groups, c.groups);
    }
}

// Patterns of a run of word characters, matched without the engine: what is
// read as one.
TEST(HighlightPrefilter, RunPatterns) {
    const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string lower = "abcdefghijklmnopqrstuvwxyz";
    const std::string digits = "0123456789";
    struct RunCase {
        const char* pattern;
        bool read;
        std::string head = "", tail = "";
        bool boundary = false;
        int groups = 0;
    };
    const RunCase cases[] = {
        {"\\b([_[:alpha:]]\\w*)\\b", true, "_" + upper + lower, "_" + upper + lower + digits, true, 1},
        {"[$_[:alpha:]][$_[:alnum:]]*", true, "$_" + upper + lower, "$_" + upper + lower + digits},
        {"[[:upper:]][[:lower:]\\d]*", true, upper, lower + digits},
        {"\\b[$_[:alpha:]]\\w*\\b", false},  // "$" is no word character
        {"\\b[_[:alpha:]]\\w*", false},
        {"[_[:alpha:]]\\w*\\b", false},
        {"[_[:alpha:]]\\w+", false},
        {"[_[:alpha:]]\\w", false},
        {"[^_[:alpha:]]\\w*", false},
        {"[a-z]\\w*", false},
        {"[_[:space:]]\\w*", false},
        {"(?i)[[:upper:]]\\w*", false},
        {"([_[:alpha:]]\\w*", false},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto run = prefilter::run(c.pattern);
        if (!c.read) {
            EXPECT_FALSE(run.has_value());
            continue;
        }
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->head, prefilter::ByteSet::of(c.head));
        EXPECT_EQ(run->tail, prefilter::ByteSet::of(c.tail));
        EXPECT_EQ(run->boundary, c.boundary);
        EXPECT_EQ(run->groups, c.groups);
    }
}

// Every match the engine finds begins at a byte of the set, after a byte
// its place must follow, and searches that skip by the set find what
// searches without it find.
TEST(HighlightPrefilter, NeverMissesAMatch) {
    const char* patterns[] = {
        "(?<![\\w$])(?:let|var)(?![\\w$])",
        "(?=[A-Z])\\w+|\\d+(?:\\.\\d+)?",
        "(?x) ( \\# .* $ ) | [\"']",
        "(?i)\\bselect\\b|[^\\s\\w]+",
        "(?:\\s*+)(?<=\\()\\s*(\\))",
        "(?<=\\b(?:a|b))c|\\Gd+",
        "[[:upper:]][[:lower:]]*(?=\\s*=)",
        "(?:(?=x)|(?=y))[a-z]{2,}",
        "\xC3\xA9+|\\u00e8",
        "(?m)[^a].b",
        "(?=\\w*=)[a-z]+|\\$\\(([^)]*)\\)",
        "(?:\\(|\\[)\\s*(?:selectx|let)\\b",
        "(?<!\\+\\+|--)(?<=[!(+,:=>?\\[]|^var|[^$._[:alnum:]]var)\\s*(\\{)",
        "\\b(?<!\\.)(a|ab|in|let)\\b",
        "(?<![$_[:alnum:]])(?:(?<=\\.\\.\\.)|(?<!\\.))(let|var)(?![$_[:alnum:]])",
        "(?<=[(,=]|=>)\\s*(a)?(?=\\s*\\()",
        "(?<![^a])y|(?<!x)\\bZ|\\b\\d",
        "(?=ab)|x(?=y)|(?:a\\.)+|c?d[^a]",
        "\\b(?:as|async|in|a)\\b|var\\b",
        // Many groups: searched often, these go through a search without groups.
        "(a)(b)?(c)?(d)?(\\.)?(x)?(y)?(_)?(A)?(Z)?(0)?(7)?(\\s|=)",
        "(?=(\\w))(\\w)(\\w)?(\\w)?(\\w)?(\\w)?(\\w)?(\\w)?(\\w)?(\\w)?(\\w)?(\\w)?(\\w)?\\b",
        // What the text opens with, read further than its first bytes.
        "(?:ab|cd)?([a-z]+)\\s*(=)(?!=)",
        "a{2,}(?:b|\\R)+[xy]",
        "(?i)sel(?:ect)?\\s+\\S",
        "\\p{Upper}\\w*(?=\\s*\\()|\\$\\{",
        "(?:(this)|([a-z]\\w*))(?![\\w$])(?:(?=\\.\\.\\.)|(?!\\.))\\s*(?=[=(])",
        // And the byte before its place, by the lookbehinds there.
        "(?:(\\.\\.\\.)\\s*)?(?<![$\\w])(?:(?<=\\.\\.\\.)|(?<!\\.))(?:(this)|([a-z]\\w*))\\s*(?=[=:])",
        "(?<=[(,]|=>|^)\\s*(a|in)\\b|(?<!\\$)\\d+x",
    };
    std::mt19937 rng(11);
    const std::string alphabet[] = {"a", "b", "c", "d", "x", "y", "A", "Z", "0", "7", ".", " ", "\t", "(", ")", "=",
                                    "#", "\"", "'", "$", "_", "let", "var", "select", "SELECT", "\xC3\xA9", "\xC3\xA8",
                                    "{", ",", "...", "=>", "in", "ab", "++", "\xC3", "\xA9"};  // and broken UTF-8
    for (const char* source : patterns) {
        SCOPED_TRACE(source);
        auto set = prefilter::first_bytes(source);
        ASSERT_TRUE(set.has_value());
        const prefilter::Filter filter = prefilter::read(source);
        auto plain = Pattern::compile(source);
        auto skipping = Pattern::compile(source);
        ASSERT_TRUE(plain.has_value() && skipping.has_value());
        Scanner plain_list({*plain});
        Scanner skipping_list({*skipping});
        for (int round = 0; round < 200; ++round) {
            std::string subject;
            for (int n = static_cast<int>(rng() % 12); n > 0; --n) subject += alphabet[rng() % std::size(alphabet)];
            subject += '\n';
            const std::uint64_t id = Scanner::next_subject_id();
            for (std::size_t at = 0; at <= subject.size(); ++at) {
                Scanner::use_prefilter(false);
                Scanner::Result want = plain_list.search(subject, at, id);
                Scanner::use_prefilter(true);
                Scanner::Result got = skipping_list.search(subject, at, id);
                ASSERT_EQ(got.status, want.status) << "\"" << subject << "\" from " << at;
                if (want.status != Scanner::Status::Match) continue;
                const int start = want.captures.start(0);
                ASSERT_LT(static_cast<std::size_t>(start), subject.size());
                const char at_start = subject[static_cast<std::size_t>(start)];
                EXPECT_TRUE(set->has(static_cast<unsigned char>(at_start))) << "\"" << subject << "\" matched at " << start;
                if (static_cast<std::size_t>(start) + 1 < subject.size()) {
                    const char next = subject[static_cast<std::size_t>(start) + 1];
                    EXPECT_TRUE(prefilter::pair_allowed(filter.pairs, static_cast<unsigned char>(at_start),
                                                        static_cast<unsigned char>(next)))
                        << "\"" << subject << "\" matched at " << start;
                }
                if (filter.prefix) {
                    EXPECT_TRUE(filter.prefix->allows(subject, static_cast<std::size_t>(start)))
                        << "\"" << subject << "\" matched at " << start;
                }
                if (start > 0) {
                    const char before = subject[static_cast<std::size_t>(start) - 1];
                    if (filter.before) {
                        EXPECT_TRUE(filter.before->has(static_cast<unsigned char>(before)))
                            << "\"" << subject << "\" matched at " << start;
                    }
                    if (filter.boundary && (before & 0x80) == 0 && (at_start & 0x80) == 0) {
                        EXPECT_NE(word_byte(before), word_byte(at_start)) << "\"" << subject << "\" matched at " << start;
                    }
                }
                ASSERT_EQ(got.captures.start(0), start) << "\"" << subject << "\" from " << at;
                ASSERT_EQ(got.captures.end(0), want.captures.end(0));
            }
        }
    }
}

// Texts a pattern's prefix allows at a place, and texts it refuses; "|"
// marks the place (none: the text's start).
struct Opens {
    const char* pattern;
    std::vector<std::string> allowed;
    std::vector<std::string> refused;
};

void expect_prefix(const Opens& c) {
    SCOPED_TRACE(c.pattern);
    const prefilter::Filter f = prefilter::read(c.pattern);
    ASSERT_TRUE(f.prefix.has_value());
    auto allows = [&](const std::string& marked) {
        const std::size_t at = marked.find('|');
        if (at == std::string::npos) return f.prefix->allows(marked, 0);
        return f.prefix->allows(marked.substr(0, at) + marked.substr(at + 1), at);
    };
    for (const std::string& t : c.allowed) EXPECT_TRUE(allows(t)) << "refuses \"" << t << "\"";
    for (const std::string& t : c.refused) EXPECT_FALSE(allows(t)) << "allows \"" << t << "\"";
}

// What the text at a place must open with, read through groups,
// repetitions, alternatives and lookaheads.
TEST(HighlightPrefilter, WhatTheTextOpensWith) {
    const Opens cases[] = {
        {"[a-z][a-z0-9]*(?=\\s*=)", {"name = x", "n=", "n9\t="}, {"name: string", "name", "name :", "9n="}},
        {"(?:ab|cd)?([a-z]+)\\s*(=)", {"abx=", "x =", "cd="}, {"x :", "ab", "a b ="}},
        // A lookahead's pattern stands for the rest: what follows it is not read.
        {"foo(?=bar)baz", {"foobar"}, {"foobaz", "fob"}},
        // Lookbehinds and negative lookaheads are passed over.
        {"a(?<=a)b|c(?!d)e", {"ab", "ce"}, {"ad", "cd"}},
        {"(?i)select\\b", {"SeLeCt ", "select"}, {"selext"}},
        // More than it takes: a repetition reads as one or more, or any number.
        {"a{2,3}b", {"ab", "aaaab"}, {"b", "aac"}},
        {"x(?:yz)*w", {"xw", "xyzyzw"}, {"xyw", "xz"}},
        // \R may take "\r\n", \X a cluster: anything follows.
        {"qw\\Rx", {"qw\r\nx", "qw\n?"}, {"qx"}},
        // Beyond ASCII it stops reading and takes the text.
        {"ab+c", {"ab\xC3\xA9", "abbc"}, {"abd", "ac"}},
        // The text may not end first.
        {"abc|abd", {"abc", "abd"}, {"ab", "abe"}},
    };
    for (const Opens& c : cases) expect_prefix(c);
    // None where it tells no more than the first byte, or anything at all.
    for (const char* pattern : {"a", "[ab]|c", "x*", "(?=a)?", "\\1ab", "(?<=x)y"}) {
        EXPECT_FALSE(prefilter::read(pattern).prefix.has_value()) << pattern;
    }
}

// What a place demands of the byte before it: lookbehinds and "^" that stand
// at the place refuse it where that byte cannot precede a match; with no byte
// before, or one beyond ASCII, every demand passes.
TEST(HighlightPrefilter, WhatTheByteBeforeThePlaceMustBe) {
    const Opens cases[] = {
        {"(?<![\\w$])(?:let|var)\\s", {"|let ", " |var ", "(|let ", "\xC3\xA9|let "}, {"x|let ", "$|var ", "_|let "}},
        // A branch with no demand lets every byte before through.
        {"(?:(\\.\\.\\.)\\s*)?(?<![$\\w])(?:(this)|([a-z]\\w*))\\s*(?=:)",
         {"(|name:", "x|...y:", "|this :"},
         {"(n|ame:", "a|this:", "(|name,"}},
        {"(?<=[(,])\\s*\\w+=", {"(|a=", ",| b="}, {"x|a=", " |a="}},
        {"^\\s*#\\s*if", {"|#if", "\n| #if"}, {"a|#if", " |#if"}},
        // At a lookahead's start, its lookbehind stands at the place too.
        {"(?=(?<!\\.)fo)foo", {"a |foo", "|foo"}, {"a.|foo", "a |fxo"}},
        // Further on, a lookbehind is passed.
        {"ab(?<=x)c", {"z|abc"}, {"z|abd"}},
        // More classes of bytes before than the automaton keeps: the last
        // ones are taken together.
        {"(?<=a)x1|(?<=b)x2|(?<=c)x3|(?<=d)x4|(?<=e)x5|(?<=f)x6",
         {"a|x1", "b|x2", "d|x4", "f|x6", "d|x6", "|x5"},
         {"z|x1", "a|x2", "b|x1"}},
    };
    for (const Opens& c : cases) expect_prefix(c);
}

// The states go to the bytes nearest a match's place: a pattern with more
// alternatives than states keeps the first rounds and takes anything after.
TEST(HighlightPrefilter, PrefixStatesGoToTheFirstBytes) {
    std::string words;
    for (int i = 0; i < 200; ++i) {
        if (!words.empty()) words += '|';
        words += std::string(1, static_cast<char>('a' + i % 26)) + std::string(1, static_cast<char>('a' + i / 26)) + "zz";
    }
    const prefilter::Filter f = prefilter::read("#=(?:" + words + ")!");
    ASSERT_TRUE(f.prefix.has_value());
    EXPECT_EQ(f.prefix->states(), prefilter::Prefix::kMostStates);
    EXPECT_TRUE(f.prefix->allows("#=-", 0));  // the third byte on is not read
    EXPECT_FALSE(f.prefix->allows("#-a", 0));
    // Each round of one pattern's alternatives fits: all of it is read.
    const prefilter::Filter g = prefilter::read("(?:abc|abd)(?:x|y)!");
    ASSERT_TRUE(g.prefix.has_value());
    EXPECT_FALSE(g.prefix->allows("abcx?", 0));
    EXPECT_TRUE(g.prefix->allows("abdy!", 0));
}

// Over every vendored pattern and the test inputs' lines: each match the
// engine finds is allowed by the pattern's prefix at its place.
TEST(HighlightPrefilter, PrefixesAllowEveryMatchOfTheVendoredPatterns) {
    namespace fs = std::filesystem;
    std::vector<std::string> lines;
    for (const auto& e : fs::directory_iterator(fs::path(QARV_FIXTURES_DIR) / "highlight" / "inputs")) {
        std::istringstream in(qarv::test::read_file(e.path()));
        for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    }
    ASSERT_GT(lines.size(), 100u);
    auto& set = grammar::Registry::builtin();
    Scanner::use_prefilter(false);
    int read = 0;
    for (const auto& entry : set.entries()) {
        auto raw = set.raw(entry.scope_name);
        ASSERT_NE(raw, nullptr) << entry.file;
        for (const grammar::PatternSource& source : grammar::pattern_sources(*raw)) {
            const prefilter::Filter f = prefilter::read(source.text);
            if (!f.prefix) continue;
            ++read;
            auto pattern = Pattern::compile(source.text);
            ASSERT_TRUE(pattern.has_value()) << source.text;
            Scanner list({*pattern});
            for (const std::string& line : lines) {
                for (std::size_t at = 0; at <= line.size();) {
                    const Scanner::Result r = list.search(line, at);
                    if (r.status != Scanner::Status::Match) break;
                    const int start = r.captures.start(0);
                    if (!f.prefix->allows(line, static_cast<std::size_t>(start))) {
                        ADD_FAILURE() << entry.file << ": " << source.text << "\nrefuses its match at " << start
                                      << " in: " << line;
                        break;
                    }
                    at = static_cast<std::size_t>(start) + 1;
                }
            }
        }
    }
    Scanner::use_prefilter(true);
    EXPECT_GT(read, 1000);
}

}  // namespace
