// Highlighting: limits, grammar choice, the palette, the cache and the time bound.
#include "ui/highlight.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/highlight_budget.hpp"
#include "support/log_capture.hpp"
#include "ui/highlight/embedded.hpp"
#include "ui/highlight/grammar.hpp"
#include "ui/highlight/id_map.hpp"
#include "ui/highlight/palette.hpp"
#include "ui/highlight/tokenizer.hpp"
#include "ui/theme/theme.hpp"

namespace {

using namespace qarv;
namespace hl = ui::highlight;
using hl::Tok;
using tui::Color;
using tui::Modifier;
namespace colors = tui::colors;

// An ASSERT in a helper returns from the helper alone, so a name the theme registry lacks marks
// the test failed while its body runs on under the theme active before. The active theme is shared
// state that outlives a test, which is why tests that compare styles begin by choosing one.
void activate(std::string_view name) {
    auto i = ui::theme::registry::index_of(name);
    ASSERT_TRUE(i.has_value()) << name;
    ui::theme::registry::set_active_index(*i);
}

// A grammar set of small test grammars in place of the built-in one.
class TestGrammars : public ::testing::Test {
protected:
    // Text these two patterns do not match carries no scope but the root and is drawn plain. The
    // raw string keeps the doubled backslashes for JSON, which turns "\\b" into the "\b" the
    // pattern needs.
    static constexpr const char* kWords = R"({"scopeName": "source.words", "patterns": [
        {"match": "\\bkw\\b", "name": "keyword.control.words"},
        {"match": "[0-9]+", "name": "constant.numeric.words"}]})";
    // Backtracks without end on a run of "a" that does not end the line.
    static constexpr const char* kSlow = R"({"scopeName": "source.slow", "patterns": [
        {"match": "(a+)+$", "name": "keyword.slow"}]})";

    // "gone" names a grammar whose file cannot be read.
    static std::unique_ptr<hl::grammar::Registry> make_registry() {
        // An entry gives a file, a scope name, a display name and a list of further names. The
        // loader below is asked by file name and answers from the strings above, so the tests read
        // nothing from disk; its nullopt for "gone.json" stands for a read that fails.
        return std::make_unique<hl::grammar::Registry>(
            std::vector<hl::grammar::Entry>{{"words.json", "source.words", "Words", {"words"}},
                                            {"slow.json", "source.slow", "Slow", {"slow"}},
                                            {"gone.json", "source.gone", "Gone", {"gone"}}},
            [](std::string_view file) -> std::optional<std::string> {
                if (file == "words.json") return std::string(kWords);
                if (file == "slow.json") return std::string(kSlow);
                return std::nullopt;
            });
    }

    // The highlighter is handed a bare pointer, so registry_ has to stay alive until TearDown
    // takes it back. The cache is emptied because its key is a number, a language and the code,
    // and does not name the grammar set: an answer made with another set would otherwise be found
    // under the same key.
    void SetUp() override {
        registry_ = make_registry();
        hl::set_registry(registry_.get());
        hl::cache::CACHE().clear();
        activate("ansi-dark");
    }
    // Deferring is switched off first, since the callbacks a test hands over refer to its local
    // variables, which are gone once its body has returned. The registry is withdrawn here because
    // registry_ itself is destroyed only after TearDown, with the fixture.
    void TearDown() override {
        hl::defer_compiles({}, {});
        hl::set_registry(nullptr);
        hl::set_budget(hl::kBudget);
        hl::cache::CACHE().clear();
    }

    std::unique_ptr<hl::grammar::Registry> registry_;
};

// The width leaves out the line end, so the result has count * (width + length of end) bytes:
// lines_of(8192, 63) gives 8192 * 64 = 524,288.
std::string lines_of(std::size_t count, std::size_t width, const char* end = "\n") {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) s += std::string(width, 'x') + end;
    return s;
}

TEST_F(TestGrammars, SizeLimits) {
    hl::set_budget(std::chrono::minutes(1));  // sanitizer builds tokenise slowly
    struct Case {
        const char* what;
        std::string code;
        std::string language;
        bool highlighted;
    };
    std::string at_limit = lines_of(8192, 63);  // 8,192 lines of 64 bytes: exactly 512 KiB
    ASSERT_EQ(at_limit.size(), 524'288u);
    // Each refused size breaks one limit while it keeps the others, so a wrong result points at
    // that limit. The 524,289 bytes make 8,193 lines, under the line limit; the 10,001 lines come
    // to 20,002 bytes, far under the byte limit. Cutting 20,000 bytes to 19,999 drops the last
    // newline and still leaves 10,000 lines. The line of 4,096 bytes passes with "\r\n" after it,
    // so the line end does not count towards a line's length.
    const Case cases[] = {
        {"exactly 524,288 bytes", at_limit, "words", true},
        {"524,289 bytes", at_limit + "x", "words", false},
        {"10,000 lines ending in a newline", lines_of(10'000, 1), "words", true},
        {"10,000 lines, the last without one", lines_of(10'000, 1).substr(0, 19'999), "words", true},
        {"10,001 lines", lines_of(10'001, 1), "words", false},
        {"a line of 4,096 bytes", "a\n" + std::string(4096, 'x') + "\nb", "words", true},
        {"4,096 bytes and a carriage return", std::string(4096, 'x') + "\r\n", "words", true},
        {"a line of 4,097 bytes at the end", "a\n" + std::string(4097, 'x'), "words", false},
        {"a line of 4,097 bytes in the middle", "a\n" + std::string(4097, 'x') + "\nb", "words", false},
        {"empty code", "", "words", false},
        {"empty language", "kw 1", "", false},
        {"no such grammar", "kw 1", "nosuchlanguage", false},
    };
    for (const Case& c : cases) {
        // The "x" lines match no pattern of the words grammar and still give a value: has_value
        // tells that the code was tokenised, not that anything in it was coloured. None is kept
        // for code that was refused or has no grammar.
        EXPECT_EQ(hl::code(c.code, c.language).has_value(), c.highlighted) << c.what;
    }
}

TEST_F(TestGrammars, LinesAndSpans) {
    // The input mixes both line ends and leaves the last line without one. The "\r" belongs to the
    // line end, so the first line's spans stop at "12"; the text between tokens becomes a span of
    // its own in the plain colour.
    auto lines = hl::code("kw 12\r\n\nplain", "words");
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 3u);
    const tui::Style plain = tui::Style{}.with_fg(ui::theme::code_plain());
    const std::vector<tui::Span> first{{"kw", hl::palette::style(Tok::Keyword)},
                                       {" ", plain},
                                       {"12", hl::palette::style(Tok::Number)}};
    EXPECT_EQ((*lines)[0].spans, first);
    EXPECT_TRUE((*lines)[1].spans.empty()) << "a line of only a newline has no span";
    EXPECT_EQ((*lines)[2].spans, std::vector<tui::Span>{tui::Span("plain", plain)});
}

TEST_F(TestGrammars, CacheHitsShareAndThemeChangesMiss) {
    auto first = hl::code("kw", "words");
    ASSERT_TRUE(first.has_value());
    auto again = hl::code("kw", "words");
    ASSERT_TRUE(again.has_value());
    // Comparing the pointers, not the contents, is what shows a hit: lines tokenised a second time
    // would be equal but live elsewhere.
    EXPECT_EQ(first->shared(), again->shared()) << "a hit shares the cached lines";
    std::uint64_t before = hl::tokenise_count();
    // "Words" finds the same grammar as "words", yet it is another key, so the same code is
    // tokenised once more and the count goes up by exactly one.
    EXPECT_TRUE(hl::code("kw", "Words").has_value());
    EXPECT_EQ(hl::tokenise_count(), before + 1) << "the key holds the language as given";

    before = hl::tokenise_count();
    activate("dracula");
    auto rgb = hl::code("kw", "words");
    ASSERT_TRUE(rgb.has_value());
    EXPECT_EQ(hl::tokenise_count(), before + 1) << "a theme change misses";
    // Spans hold finished styles rather than token kinds, so an entry found under another theme
    // would show that theme's colours. The lines held in first keep their old style while the new
    // ones are made.
    EXPECT_NE((*rgb)[0].spans[0].style, (*first)[0].spans[0].style);
    EXPECT_EQ((*rgb)[0].spans[0].style, hl::palette::style(Tok::Keyword));
}

TEST_F(TestGrammars, BacktrackingWithoutEndGivesNoneOnceAndIsRemembered) {
    // The final "b" makes "$" fail after the run, and "(a+)+" can split a run of n letters in
    // 2^(n-1) ways, so 4,000 letters cannot be tried to the end. The line stays under the 4,096
    // byte limit; a longer one would be refused for its length and never reach the pattern.
    const std::string line = std::string(4000, 'a') + "b";
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(hl::code(line, "slow").has_value());
    // This measures the whole call by the wall clock, so it holds whichever limit ends the search.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // Without the remembered refusal, drawing the same code again would spend the full time limit
    // again, with none as the answer each time.
    const std::uint64_t before = hl::tokenise_count();
    EXPECT_FALSE(hl::code(line, "slow").has_value());
    EXPECT_EQ(hl::tokenise_count(), before) << "the refusal is cached";
}

// With compiles deferred, a grammar not compiled yet answers none (the code
// is drawn plain) until its one job has run on another thread; then the lines
// are those of a compile in place. A grammar that fails is asked for once.
TEST_F(TestGrammars, DeferredCompileAnswersPlainUntilItsJobHasRun) {
    // The reference lines come from the registry of SetUp, compiled on this thread before
    // deferring is switched on. The set made next has compiled nothing yet, and the cache has to
    // be emptied, or the same code would be answered from there and no job would be asked for.
    const auto in_place = hl::code("kw 12\nplain", "words");
    ASSERT_TRUE(in_place);
    auto fresh = make_registry();
    hl::set_registry(fresh.get());
    hl::cache::CACHE().clear();
    std::vector<std::function<void()>> jobs;
    int ready = 0;
    // The first callback only stores the job, so the test decides when a compile runs and can look
    // at the state before it. The second is told when a job has finished.
    hl::defer_compiles([&](std::function<void()> job) { jobs.push_back(std::move(job)); }, [&] { ++ready; });

    // The counters run on across tests, so the checks below compare them with their values here.
    const std::uint64_t plain = hl::plain_answers();
    const std::uint64_t done = hl::compiles_done();
    // Four calls, two jobs: "words" queues the first, "Words" is the same grammar and waits on
    // that one, "gone" queues the second because its file is not read until the job runs. The
    // unknown language has no grammar to wait for, so it is neither a job nor a plain answer,
    // which makes three plain answers.
    EXPECT_FALSE(hl::code("kw 12\nplain", "words"));
    EXPECT_FALSE(hl::code("kw 3", "Words"));
    EXPECT_FALSE(hl::code("x", "gone"));
    EXPECT_FALSE(hl::code("x", "nosuchlanguage"));
    ASSERT_EQ(jobs.size(), 2u) << "one job per grammar, none without a grammar";
    EXPECT_EQ(hl::plain_answers(), plain + 3);
    EXPECT_TRUE(hl::compiling());
    // A thread is joined before the next one starts, so the plain int ready is written by one
    // thread at a time and read here after both have ended.
    for (auto& job : jobs) std::thread(job).join();
    // The grammar that cannot be read counts as well: its job also reports ready and raises
    // compiles_done, so nothing goes on waiting for it.
    EXPECT_EQ(ready, 2);
    EXPECT_EQ(hl::compiles_done(), done + 2);
    EXPECT_FALSE(hl::compiling());

    const auto lines = hl::code("kw 12\nplain", "words");
    ASSERT_TRUE(lines) << "the plain answer was not cached";
    ASSERT_EQ(lines->size(), in_place->size());
    for (std::size_t i = 0; i < lines->size(); ++i) EXPECT_EQ((*lines)[i].spans, (*in_place)[i].spans);
    // The failure is now known, so this none is final. No third job is handed out and
    // plain_answers stays as it was, which tells it apart from the nones given while a compile was
    // awaited.
    EXPECT_FALSE(hl::code("x", "gone"));
    EXPECT_EQ(jobs.size(), 2u);
    EXPECT_EQ(hl::plain_answers(), plain + 3);
}

// A host grammar whose blocks hold another grammar's code: "<<<" to ">>>"
// holds guest code, "[[" to "]]" an entry of the guest's repository. The
// guest names the host's root ($base) and an entry of the host by scope.
class EmbeddedGrammars : public ::testing::Test {
protected:
    // The name of a begin/end rule covers both delimiters and what lies between them, so text in a
    // block that no guest pattern matches still shows as meta.embedded.host or meta.entry.host.
    static constexpr const char* kHost = R"json({"scopeName": "source.host", "patterns": [
        {"begin": "<<<", "end": ">>>", "name": "meta.embedded.host", "patterns": [{"include": "source.guest"}]},
        {"begin": "\\[\\[", "end": "\\]\\]", "name": "meta.entry.host", "patterns": [{"include": "source.guest#num"}]},
        {"include": "#word"}],
        "repository": {"word": {"match": "\\bkw\\b", "name": "keyword.control.host"}}})json";
    // The raw string needs its json delimiter because "\\)" followed by a quote would end a plain
    // R"( literal. Inside the parentheses only the host's patterns are tried, so "g" is matched
    // there only within a further "<<<" block. source.missing is in no entry of the set and must
    // neither match nor stop the guest from compiling.
    static constexpr const char* kGuest = R"json({"scopeName": "source.guest", "patterns": [
        {"match": "\\bg\\b", "name": "keyword.other.guest"},
        {"begin": "\\(", "end": "\\)", "name": "meta.group.guest", "patterns": [{"include": "$base"}]},
        {"include": "source.host#word"}, {"include": "#num"}, {"include": "source.missing"}],
        "repository": {"num": {"match": "[0-9]+", "name": "constant.numeric.guest"}}})json";

    // Counts the reads of a file and keeps the thread of its last read, which shows when and where
    // a grammar was compiled. The loader may run on a job's thread, hence the mutex; the tests
    // read the maps without it, after the jobs have been joined.
    struct Loads {
        std::mutex mutex;
        std::map<std::string, int> count;
        std::map<std::string, std::thread::id> thread;
    };

    // The loader keeps its own shared pointer to the counts, so they live as long as the registry
    // may call it, whatever the test does with its own.
    static std::unique_ptr<hl::grammar::Registry> make_registry(std::shared_ptr<Loads> loads) {
        return std::make_unique<hl::grammar::Registry>(
            std::vector<hl::grammar::Entry>{{"host.json", "source.host", "Host", {"host"}},
                                            {"guest.json", "source.guest", "Guest", {"guest"}}},
            [loads](std::string_view file) -> std::optional<std::string> {
                std::lock_guard lock(loads->mutex);
                ++loads->count[std::string(file)];
                loads->thread[std::string(file)] = std::this_thread::get_id();
                if (file == "host.json") return std::string(kHost);
                if (file == "guest.json") return std::string(kGuest);
                return std::nullopt;
            });
    }

    // Each line's tokens as "text:scope" for those with a scope beyond the root.
    static std::vector<std::string> tokens(hl::grammar::Grammar& g, std::string_view code) {
        // The lock is taken before the Tokenizer is made and, being declared first, released after
        // it is destroyed. Reaching an include may compile into the grammar while a line is read,
        // so the lock covers the whole walk and not single lines.
        std::lock_guard lock(g.mutex());
        hl::tokenizer::Tokenizer tok(g);
        std::vector<std::string> out;
        // Kept across lines: a line's ops only tell what changes, and a block opened on one line
        // is still on the stack at the start of the next.
        std::vector<std::string> stack;
        std::size_t from = 0;
        while (from < code.size()) {
            std::size_t end = code.find('\n', from);
            // A line is handed over with its newline, as "$" and lookaheads for "\n" need it; the
            // last line may have none.
            end = end == std::string_view::npos ? code.size() : end + 1;
            const std::string_view line = code.substr(from, end - from);
            std::vector<hl::tokenizer::ScopeOp> ops;
            EXPECT_TRUE(tok.line(line, ops)) << tok.error();
            std::string s;
            std::size_t at = 0;
            auto piece = [&](std::size_t to) {
                // The newline is left out of the text: for "g\n" the end is held to 1. Since an op
                // may lie after the newline or at the place of the one before it, the max below
                // keeps the position from going back and an empty piece is not written.
                to = std::min(to, line.size() - (line.back() == '\n' ? 1 : 0));
                // With one scope on the stack the text is under the root alone and is left out. In
                // "<<< g >>> g" the last "g" is such text.
                if (to > at && stack.size() > 1) s += std::string(line.substr(at, to - at)) + ":" + stack.back() + " ";
                at = std::max(at, to);
            };
            for (const auto& op : ops) {
                // An op takes effect at its offset, so the text before it belongs to the stack as
                // it was. Changing the stack first would name that text after the wrong scope.
                piece(op.offset);
                if (op.push) {
                    stack.emplace_back(tok.scope(op.scope));
                } else {
                    stack.pop_back();
                }
            }
            // Text after the last op has no op to end it and would be lost without this call.
            piece(line.size());
            out.push_back(s);
            from = end;
        }
        return out;
    }

    void TearDown() override {
        hl::defer_compiles({}, {});
        hl::set_registry(nullptr);
        hl::cache::CACHE().clear();
    }
};

// The guest is read only once code reaches a block that holds it, and then
// reads as if compiled with the host: $base is the host, entries of either
// named by scope are theirs, a grammar the set lacks matches nothing.
TEST_F(EmbeddedGrammars, AnIncludedGrammarCompilesWhenCodeFirstReachesIt) {
    auto loads = std::make_shared<Loads>();
    auto set = make_registry(loads);
    hl::grammar::Grammar* g = set->grammar("source.host");
    ASSERT_NE(g, nullptr);
    // "1" and "g" would match in the guest, but no block was opened, so they stay under the host's
    // root and do not appear.
    EXPECT_EQ(tokens(*g, "kw 1 g\n"), std::vector<std::string>{"kw:keyword.control.host "});
    EXPECT_EQ(loads->count["host.json"], 1);
    EXPECT_EQ(loads->count["guest.json"], 0) << "nothing reached the guest yet";

    struct Case {
        const char* code;
        std::vector<std::string> want;
    };
    // Neighbouring text under one stack is one piece, so "<<< " holds its blank and " >>>" the one
    // before it. In the second case "(" switches to $base, the host, where "kw" matches and "<<<"
    // opens a block anew. In the third only the entry num is included, so "g" stays part of the
    // surrounding meta.entry.host text. The last case carries the block over three lines.
    const Case cases[] = {
        {"<<< g 12 kw >>> g\n",
         {"<<< :meta.embedded.host g:keyword.other.guest  :meta.embedded.host 12:constant.numeric.guest "
          " :meta.embedded.host kw:keyword.control.host  >>>:meta.embedded.host "}},
        {"<<< (kw <<< g >>>) >>>\n",
         {"<<< :meta.embedded.host (:meta.group.guest kw:keyword.control.host  :meta.group.guest "
          "<<< :meta.embedded.host g:keyword.other.guest  >>>:meta.embedded.host ):meta.group.guest "
          " >>>:meta.embedded.host "}},
        {"[[ 7 g ]]\n", {"[[ :meta.entry.host 7:constant.numeric.guest  g ]]:meta.entry.host "}},
        {"<<<\ng\n>>>\n", {"<<<:meta.embedded.host ", "g:keyword.other.guest ", ">>>:meta.embedded.host "}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokens(*g, c.code), c.want) << c.code;
    EXPECT_EQ(loads->count["guest.json"], 1) << "the guest is compiled once for all its includes";
    // The first read was for the host itself, the second for source.host#word, which the guest
    // names. The cases reach that include several times and cause no further read.
    EXPECT_EQ(loads->count["host.json"], 2) << "the host's entry named by scope is read once more";
}

// Where compiles are held off, each line says whether it met an include not
// compiled yet: those lines lack the guest's scopes until the held-off
// includes are compiled.
TEST_F(EmbeddedGrammars, EachLineSaysWhetherItMetAnIncludeHeldOff) {
    auto set = make_registry(std::make_shared<Loads>());
    hl::grammar::Grammar* g = set->grammar("source.host");
    ASSERT_NE(g, nullptr);
    struct Case {
        const char* line;
        bool complete_held_off;  // while the include is held off
        bool has_guest_scope;    // once it is compiled
    };
    // One Tokenizer reads these in order, so the block opened by the second line is still open for
    // the third and fourth. ">>>" is searched for from inside the block, next to the include, so
    // that line is incomplete too although it closes the block. The last line is complete again:
    // the answer is about its own line and does not stick.
    const Case cases[] = {
        {"kw\n", true, false},
        {"<<<\n", false, false},  // the rest of the line is searched inside the block
        {"g 12\n", false, true},
        {">>>\n", false, false},
        {"kw\n", true, false},
    };
    auto run = [&](bool held_off) {
        std::lock_guard lock(g->mutex());
        // Includes are held off for as long as this object lives. The optional makes it exist in
        // the first run only, and being declared after the lock it ends before the mutex is let
        // go.
        std::optional<hl::grammar::NoCompiles> no_compiles;
        if (held_off) no_compiles.emplace();
        hl::tokenizer::Tokenizer tok(*g);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(held_off ? "held off: " : "compiled: ") + c.line);
            std::vector<hl::tokenizer::ScopeOp> ops;
            const auto outcome = tok.line(c.line, ops);
            ASSERT_TRUE(outcome) << tok.error();
            // Once the include is compiled every line has to be complete; while it is held off,
            // the table decides.
            EXPECT_EQ(outcome.complete, !held_off || c.complete_held_off);
            bool guest = false;
            // A pop names no new scope here, so only pushes are looked at. Scopes of the guest end
            // in ".guest", while the block's own meta.embedded.host does not count.
            for (const auto& op : ops) guest = guest || (op.push && tok.scope(op.scope).ends_with(".guest"));
            EXPECT_EQ(guest, !held_off && c.has_guest_scope);
        }
    };
    // The order matters: both runs use one grammar, and after the compile between them nothing
    // would be left to hold off.
    run(true);
    {
        std::lock_guard lock(g->mutex());
        // The result tells whether there was anything to compile. The first run left the guest
        // noted as held off; this call takes it off that list, so a second one finds nothing.
        EXPECT_TRUE(g->compile_held_off());
        EXPECT_FALSE(g->compile_held_off()) << "nothing held off since";
    }
    run(false);
}

// A line that fails after meeting an include held off says so too: its code
// is worth tokenising again once the include is compiled.
TEST_F(EmbeddedGrammars, AFailedLineStillSaysItMetAnIncludeHeldOff) {
    auto set = make_registry(std::make_shared<Loads>());
    hl::grammar::Grammar* g = set->grammar("source.host");
    ASSERT_NE(g, nullptr);
    std::lock_guard lock(g->mutex());
    hl::grammar::NoCompiles no_compiles;
    hl::tokenizer::Tokenizer tok(*g);
    std::vector<hl::tokenizer::ScopeOp> ops;
    ASSERT_TRUE(tok.line("<<<\n", ops));
    // A deadline already past makes the next line fail however fast the machine is. It is set
    // after "<<<" so that the failing line begins inside the block, where the include is met.
    tok.set_deadline(hl::tokenizer::Tokenizer::Clock::now() - std::chrono::seconds(1));
    // Emptied so that the check below speaks of the failing line alone: it must leave no ops
    // behind.
    ops.clear();
    const auto outcome = tok.line("g\n", ops);
    EXPECT_FALSE(outcome);
    EXPECT_FALSE(outcome.complete);
    EXPECT_TRUE(ops.empty());
    const auto after = tok.line("kw\n", ops);
    // The two answers are independent. The Tokenizer goes on failing, yet this call searched
    // nothing and so met no include, which leaves complete true.
    EXPECT_FALSE(after) << "a failure is for good";
    EXPECT_TRUE(after.complete) << "nothing searched";
}

// An included grammar that does not compile matches nothing, and says why
// in the log.
TEST_F(EmbeddedGrammars, AnIncludedGrammarThatDoesNotCompileIsLogged) {
    hl::grammar::Registry set(
        {{"host.json", "source.host", "Host", {"host"}}, {"guest.json", "source.guest", "Guest", {"guest"}}},
        [](std::string_view file) -> std::optional<std::string> {
            if (file == "host.json") return std::string(kHost);
            // Well-formed JSON with a number where a rule belongs, so the text parses and it is
            // the compile that fails.
            return std::string(R"json({"scopeName": "source.guest", "patterns": [1]})json");
        });
    hl::grammar::Grammar* g = set.grammar("source.host");
    ASSERT_NE(g, nullptr);
    // Capturing can start after the host's grammar was fetched, because the guest is not compiled
    // until tokens() reaches its block.
    qarv::test::LogCapture log;
    // The failed include adds no scope, so the block is one piece from "<<<" to ">>>". The host
    // still finds the block's end and goes on to match "kw" after it.
    EXPECT_EQ(tokens(*g, "<<< g >>> kw\n"),
              std::vector<std::string>{"<<< g >>>:meta.embedded.host kw:keyword.control.host "});
    // The expected text stops at "error=", so the wording of the reason may change without
    // breaking the test.
    EXPECT_TRUE(log.has(qarv::log::Level::Debug,
                        "included grammar did not compile grammar=source.host include=source.guest error="))
        << (log.records().empty() ? "nothing logged" : log.records().front().line);
}

// With compiles deferred, code that reaches a grammar not compiled yet is
// drawn plain; one job compiles it on its own thread, never the caller, and
// the lines are then those of a compile in place. Code that reaches none is
// highlighted at once.
TEST_F(EmbeddedGrammars, DeferredIncludesAnswerPlainUntilTheirJobHasRun) {
    // A none in this test has to mean that a compile is still to come, not that the time ran out
    // on a slow build.
    qarv::test::LiftedHighlightBudget lifted;
    activate("ansi-dark");
    const std::string embedded = "kw\n<<<\ng 12\n>>>\n";
    // The reference gets a set of its own; using it for the second half as well would leave
    // nothing to defer, since it has the guest compiled.
    auto in_place_set = make_registry(std::make_shared<Loads>());
    hl::set_registry(in_place_set.get());
    const auto in_place = hl::code(embedded, "host");
    ASSERT_TRUE(in_place);

    auto loads = std::make_shared<Loads>();
    auto set = make_registry(loads);
    hl::set_registry(set.get());
    hl::cache::CACHE().clear();
    std::vector<std::function<void()>> jobs;
    hl::defer_compiles([&](std::function<void()> job) { jobs.push_back(std::move(job)); }, [] {});
    // The queue is moved out before the jobs run, so a job handed over meanwhile goes to the
    // emptied vector and waits for the next call instead of growing the one being walked. The
    // clear is needed because a moved-from vector is not promised to be empty.
    auto run_jobs = [&] {
        auto queued = std::move(jobs);
        jobs.clear();
        for (auto& job : queued) std::thread(job).join();
    };

    // This first none is for the host itself; its job compiles the host without reading the guest,
    // so the next call can answer code that stays outside the blocks.
    EXPECT_FALSE(hl::code("kw", "host"));
    run_jobs();
    EXPECT_TRUE(hl::code("kw", "host")) << "no include reached";
    EXPECT_TRUE(jobs.empty());

    const std::uint64_t plain = hl::plain_answers();
    const std::uint64_t done = hl::compiles_done();
    EXPECT_FALSE(hl::code(embedded, "host"));
    // Other code that meets the same held-off guest: it counts as a plain answer but joins the job
    // already queued for this grammar.
    EXPECT_FALSE(hl::code("<<< g >>>", "host"));
    EXPECT_EQ(hl::plain_answers(), plain + 2);
    ASSERT_EQ(jobs.size(), 1u) << "one job while one is queued";
    EXPECT_TRUE(hl::compiling());
    EXPECT_EQ(loads->count["guest.json"], 0) << "nothing compiled on the caller's thread";
    run_jobs();
    EXPECT_EQ(hl::compiles_done(), done + 1);
    EXPECT_FALSE(hl::compiling());
    EXPECT_EQ(loads->count["guest.json"], 1);
    EXPECT_NE(loads->thread["guest.json"], std::this_thread::get_id());

    const auto lines = hl::code(embedded, "host");
    ASSERT_TRUE(lines) << "the plain answer was not cached";
    // The first star opens the optional and the second the shared lines, so this compares
    // contents; the two were made from different sets and share no storage.
    EXPECT_EQ(**lines, **in_place);
    EXPECT_TRUE(hl::code("<<< g >>>", "host"));
    EXPECT_TRUE(jobs.empty());
}

// The built-in set with compiles deferred: markdown with fences of other
// languages, HTML with its style and script, drawn plain until the jobs they
// ask for have run, then exactly as compiled in place.
TEST(HighlightGrammars, DeferredEmbeddedLanguagesReadAsCompiledInPlace) {
    qarv::test::LiftedHighlightBudget lifted;
    activate("ansi-dark");
    // Builds a set with nothing compiled. The built-in one is shared by the whole program and may
    // already hold grammars that other tests compiled, which would leave no job to wait for.
    auto fresh_set = [] {
        auto entries = hl::grammar::Registry::parse_index(*hl::embedded::file("index.json"));
        return std::make_unique<hl::grammar::Registry>(
            std::move(*entries), [](std::string_view f) -> std::optional<std::string> {
                if (auto t = hl::embedded::file(f)) return std::string(*t);
                return std::nullopt;
            });
    };
    auto read = [](const char* name) {
        // Binary mode keeps the line ends as stored. A file that cannot be opened reads as empty
        // code, which is refused, so the check of in_place catches it.
        std::ifstream in(std::filesystem::path(QARV_FIXTURES_DIR) / "highlight" / "inputs" / name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    struct Case {
        std::string code;
        const char* language;
    };
    // The second case nests a markdown fence with a python fence in it, so one embedded language
    // is reached only through another.
    const Case cases[] = {
        {read("sample.md"), "markdown"},
        {"# Notes\n\n```markdown\nSee:\n\n```python\ndef f(): return 1\n```\n```\n\n<b>bold</b>\n", "md"},
        {read("sample.html"), "html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.substr(0, 40));
        auto in_place_set = fresh_set();
        hl::set_registry(in_place_set.get());
        hl::cache::CACHE().clear();
        const auto in_place = hl::code(c.code, c.language);
        ASSERT_TRUE(in_place);

        auto set = fresh_set();
        hl::set_registry(set.get());
        hl::cache::CACHE().clear();
        std::vector<std::function<void()>> jobs;
        hl::defer_compiles([&](std::function<void()> job) { jobs.push_back(std::move(job)); }, [] {});
        std::optional<hl::Lines> lines;
        int rounds = 0;
        // Every answer before the last is plain and hands a job, or waits on one.
        while (!(lines = hl::code(c.code, c.language))) {
            // Code is read up to what is compiled so far, and a grammar compiled in one round can
            // show includes further in, so several rounds may be needed. A none without a queued
            // job would repeat forever; this check and the limit of 20 rounds end the loop in
            // either case.
            ASSERT_FALSE(jobs.empty()) << "a plain answer waits on no job";
            ASSERT_LT(++rounds, 20);
            auto queued = std::move(jobs);
            jobs.clear();
            for (auto& job : queued) std::thread(job).join();
        }
        // Needed before the next case: its reference has to compile in place, and the callback
        // refers to this round's jobs, which go out of scope here.
        hl::defer_compiles({}, {});
        EXPECT_EQ(**lines, **in_place);
    }
    hl::set_registry(nullptr);
    hl::cache::CACHE().clear();
}

TEST(HighlightGrammars, LanguageNamesChooseGrammars) {
    struct Case {
        const char* language;
        const char* scope;  // null: no grammar
    };
    // Names are matched without regard to case, and display names, short names and file endings
    // all lead to the same entry: "C++", "cu" and "hpp" give source.cpp.
    const Case cases[] = {
        {"python3", "source.python"}, {"PYTHON3", "source.python"}, {"Python3", "source.python"},
        {"py", "source.python"},      {"golang", "source.go"},      {"shell", "source.shell"},
        {"c-sharp", "source.cs"},     {"csharp", "source.cs"},      {"cu", "source.cpp"},
        {"rs", "source.rust"},        {"ts", "source.ts"},          {"h", "source.c"},
        {"hpp", "source.cpp"},        {"C++", "source.cpp"},        {"Markdown", "text.html.markdown"},
        {"nosuchlanguage", nullptr},
    };
    auto& set = hl::grammar::Registry::builtin();
    for (const Case& c : cases) {
        const hl::grammar::Entry* e = set.choose(c.language);
        if (!c.scope) {
            EXPECT_EQ(e, nullptr) << c.language;
        } else {
            // An ASSERT, since the next line reads through the pointer.
            ASSERT_NE(e, nullptr) << c.language;
            EXPECT_EQ(e->scope_name, c.scope) << c.language;
        }
    }
}

TEST(HighlightGrammars, EveryVendoredPatternCompiles) {
    auto& set = hl::grammar::Registry::builtin();
    // With an empty or cut-down set the loop below would pass having checked little or nothing.
    ASSERT_GT(set.entries().size(), 50u);
    for (const auto& e : set.entries()) {
        auto raw = set.raw(e.scope_name);
        ASSERT_NE(raw, nullptr) << e.file;
        // A pattern may be compiled as late as its first search, so a broken one could stay
        // unnoticed until some code reached it. Failures are added rather than asserted, so one
        // run lists them for the whole set.
        for (const std::string& err : hl::grammar::pattern_errors(*raw)) ADD_FAILURE() << e.file << ": " << err;
    }
}

// A grammar file's pages leave memory after a compile has read it; the
// bytes read back must be the same, and the set must still parse it.
TEST(HighlightGrammars, ReleasedFilesReadBackTheSame) {
    auto& set = hl::grammar::Registry::builtin();
    for (std::string_view name : hl::embedded::names()) {
        const std::optional<std::string_view> bytes = hl::embedded::file(name);
        ASSERT_TRUE(bytes.has_value()) << name;
        // A copy has to be made before the release: bytes is a view of the very memory whose pages
        // are given up, and comparing it with itself would show nothing.
        const std::string before(*bytes);
        hl::embedded::release(*bytes);
        EXPECT_TRUE(*bytes == before) << name;
    }
    // By now every file has been released once. Each grammar is read twice more, so the second
    // read also covers what the first may have left behind.
    for (const auto& e : set.entries()) {
        auto first = set.raw(e.scope_name);
        auto again = set.raw(e.scope_name);
        ASSERT_NE(first, nullptr) << e.file;
        ASSERT_NE(again, nullptr) << e.file;
        EXPECT_EQ(again->find("scopeName")->str(), first->find("scopeName")->str()) << e.file;
    }
}

TEST(HighlightGrammars, PythonThroughTheBuiltInSet) {
    qarv::test::LiftedHighlightBudget lifted;
    hl::cache::CACHE().clear();
    activate("ansi-dark");
    auto lines = hl::code("def f():\n    return 42  # done\n", "python3");
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 2u);
    // Looks for a span whose whole text is equal, so the checks below also fix where spans are
    // cut: " done" is apart from the "#" before it. A missing span gives nullopt, which equals no
    // style and fails the check.
    auto style_of = [&](std::size_t line, std::string_view text) -> std::optional<tui::Style> {
        for (const tui::Span& s : (*lines)[line].spans) {
            if (s.content == text) return s.style;
        }
        return std::nullopt;
    };
    EXPECT_EQ(style_of(0, "def"), tui::Style{}.with_fg(colors::Magenta).add(Modifier::BOLD));
    EXPECT_EQ(style_of(1, "42"), tui::Style{}.with_fg(colors::Yellow));
    EXPECT_EQ(style_of(1, " done"), tui::Style{}.add(Modifier::DIM | Modifier::ITALIC));
}

// Code that grows at its end (an open fence being streamed) is tokenised on
// from its last whole line; after every step it reads exactly as the same
// code highlighted from scratch. Multi-line constructs start in a last line
// that is not whole yet, other code is highlighted between two steps, and
// code that is not the earlier code grown starts again.
TEST(HighlightGrammars, GrowingCodeReadsAsTheWholeCode) {
    qarv::test::LiftedHighlightBudget lifted;
    activate("ansi-dark");
    struct Case {
        const char* language;
        std::string code;
    };
    const Case cases[] = {
        {"cpp", "int a = 1; /* a comment\n   over lines */ int b;\n#define X(y) \\\n  (y + 1)\n"
                "const char* s = \"str\\\"ing\";\nauto r = R\"(raw\nstring)\";\n}\n// end"},
        {"python", "def f(x):\n    \"\"\"doc\n    more doc\"\"\"\n    return x  # c\n\nclass A:\n    pass\n"
                   "s = '''a\nb'''\n"},
    };
    // Gives what the code reads like with no earlier state to build on. The cache is emptied
    // before, so the code is really tokenised, and after, so the result is not found by the
    // growing run it is compared with. The lines are copied out of the shared value.
    auto fresh = [](std::string_view code, std::string_view language) {
        hl::set_registry(nullptr);  // forgets what this thread tokenised last
        hl::cache::CACHE().clear();
        auto lines = hl::code(code, language);
        hl::cache::CACHE().clear();
        return lines ? std::optional<std::vector<tui::Line>>(**lines) : std::nullopt;
    };
    for (const Case& c : cases) {
        // A step of 1 stops at every length, so it cuts through each delimiter and escape; the
        // longer steps take in several tokens or whole lines at once.
        for (std::size_t step : {1u, 5u, 37u}) {
            std::vector<std::optional<std::vector<tui::Line>>> want;
            // The bound goes one step past the size and the length is cut to it, so the last round
            // has the whole code. With 7 bytes and a step of 5, end runs 5, 10 and the lengths are
            // 5, 7. The wanted lines are made before the growing run, because fresh() drops the
            // very state that run has to carry from step to step.
            for (std::size_t end = step; end < c.code.size() + step; end += step)
                want.push_back(fresh(std::string_view(c.code).substr(0, std::min(end, c.code.size())), c.language));
            for (bool interleaved : {false, true}) {
                // Forgets the earlier run once, at the start. Within the run only the cache is
                // emptied, so a step cannot be answered from there and has to go on from the step
                // before.
                hl::set_registry(nullptr);
                std::size_t i = 0;
                for (std::size_t end = step; end < c.code.size() + step; end += step, ++i) {
                    const std::string_view code = std::string_view(c.code).substr(0, std::min(end, c.code.size()));
                    hl::cache::CACHE().clear();
                    // Steps 1, 4, 7 and so on are preceded by other code in python, so for the cpp
                    // case the language changes in between as well.
                    if (interleaved && i % 3 == 1) {
                        ASSERT_TRUE(hl::code("x = [1,\n 2]", "python"));
                    }
                    auto got = hl::code(code, c.language);
                    ASSERT_EQ(got.has_value(), want[i].has_value()) << c.language << ", " << code.size() << " bytes";
                    if (got) {
                        ASSERT_EQ(**got, *want[i]) << c.language << ", step " << step << ", " << code.size() << " bytes";
                    }
                }
            }
        }
        // Code that is not the earlier code grown is tokenised from its start.
        hl::cache::CACHE().clear();
        ASSERT_TRUE(hl::code(c.code, c.language));
        // The quote in front means the earlier code is no longer the beginning of this one, and it
        // changes how the text after it reads. Going on from the old state would therefore show as
        // different lines.
        const std::string edited = "\"" + c.code + "\n1";
        hl::cache::CACHE().clear();
        auto got = hl::code(edited, c.language);
        ASSERT_TRUE(got);
        EXPECT_EQ(**got, *fresh(edited, c.language)) << c.language;
    }
}

// Growing code keeps one version of itself in the cache: the version it grew
// from goes once it is tokenised on, and other code stays.
TEST(HighlightGrammars, GrowingCodeKeepsOneVersionCached) {
    qarv::test::LiftedHighlightBudget lifted;
    activate("ansi-dark");
    hl::set_registry(nullptr);
    hl::cache::CACHE().clear();
    ASSERT_TRUE(hl::code("x = [1,\n 2]", "python"));
    const std::string code = "int a = 1; /* a comment\n   over lines */ int b;\nauto s = \"str\";\n}\n";
    for (std::size_t end = 4; end < code.size() + 4; end += 4) {
        const std::string_view grown = std::string_view(code).substr(0, std::min(end, code.size()));
        ASSERT_TRUE(hl::code(grown, "cpp"));
        // One entry is the python list from above, the other the newest version of the growing
        // code. Were the older versions kept, the size would rise with each step.
        EXPECT_EQ(hl::cache::CACHE().size(), 2u) << grown.size() << " bytes";
    }
    const std::uint64_t before = hl::tokenise_count();
    // This lookup comes after the growth on purpose: had dropping old versions taken other code
    // with it, the count would rise here.
    ASSERT_TRUE(hl::code("x = [1,\n 2]", "python"));
    ASSERT_TRUE(hl::code(code, "cpp"));
    EXPECT_EQ(hl::tokenise_count(), before) << "both found in the cache";
    hl::cache::CACHE().clear();
}

TEST(HighlightPalette, TokenRules) {
    struct Case {
        // Scopes run from the outermost to the innermost, as they were opened. A want of nullopt
        // means that no rule applies.
        std::vector<std::string_view> scopes;
        std::string_view text;
        std::optional<Tok> want;
    };
    // Some rules hang on the language, the text or an outer scope, and win over the general ones:
    // the yaml key is Tag although a string scope lies inside it, and "usize" in a rust string is
    // Builtin while "text" is Name. "&" has to be the whole text, so "&&" stays an ordinary
    // operator.
    const Case cases[] = {
        // Python documentation comments, and the same scope elsewhere.
        {{"source.python", "comment.line.number-sign.documentation.python"}, "x", Tok::DocComment},
        {{"source.js", "comment.line.number-sign.documentation.js"}, "x", Tok::Comment},
        // Rust: "&", primitive names in any scope, strings as names.
        {{"source.rust", "keyword.operator.borrow.rust"}, "&", Tok::Keyword},
        {{"source.rust", "entity.name.type.rust"}, "usize", Tok::Builtin},
        {{"source.rust", "string.quoted.double.rust"}, "usize", Tok::Builtin},
        {{"source.rust", "string.quoted.double.rust"}, "text", Tok::Name},
        {{"source.rust", "keyword.operator.rust"}, "&&", Tok::Operator},
        {{"source.js", "string.quoted.docstring.js"}, "x", Tok::DocComment},
        {{"source.python", "variable.parameter.function.python"}, "self", Tok::SelfParam},
        {{"source.x"}, "cls", Tok::SelfParam},
        {{"source.yaml", "meta.mapping.key.yaml", "string.unquoted.yaml"}, "k", Tok::Tag},
        // meta scopes are skipped, the innermost other scope decides.
        {{"source.x", "keyword.control.x", "meta.block.x"}, "y", Tok::Keyword},
        {{"source.x", "meta.generic-name.x"}, "Foo", Tok::Name},
        {{"source.x", "meta.generic-name.x", "storage.type.x"}, "int", Tok::Keyword},
        // Segments are dropped from the innermost scope before going outward.
        {{"source.x", "string.quoted.double.js", "keyword.operator.arithmetic.js"}, "+", Tok::Operator},
        {{"source.x", "string.quoted.double.c"}, "s", Tok::QuotedString},
        {{"source.x", "string.quoted.single.c"}, "s", Tok::String},
        {{"source.x", "string.quoted.other.backtick.go"}, "s", Tok::Template},
        {{"source.x", "constant.numeric.integer.decimal.c"}, "1", Tok::Number},
        {{"source.x", "entity.name.function.member.cpp"}, "f", Tok::Function},
        {{"source.x", "entity.name.type.class.cpp"}, "T", Tok::TypeName},
        {{"source.x", "entity.name.namespace.cpp"}, "n", Tok::Name},
        {{"source.x", "storage.type.function.arrow.ts"}, "=>", Tok::Operator},
        {{"source.x", "storage.type.string.python"}, "f", Tok::Name},
        {{"source.x", "keyword.operator.word.python"}, "and", Tok::OperatorWord},
        {{"source.x", "keyword.control.import.python"}, "import", Tok::Import},
        {{"source.x", "punctuation.definition.variable.shell"}, "$", Tok::Variable},
        {{"source.x", "constant.other.placeholder.python"}, "%s", Tok::String},
        {{"source.x", "punctuation.separator.comma"}, ",", std::nullopt},
        {{}, "x", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hl::palette::token(c.scopes, c.text), c.want) << c.scopes.back() << " " << c.text;
    }
}

// A stack's kind is looked up once per class of text: every text must get
// what its class's text gets.
TEST(HighlightPalette, TextClassesStandForTheirTexts) {
    // These are stacks under which the text can change the result, or where a rule on the scope
    // competes with one on the text, and the empty stack.
    const std::vector<std::vector<std::string_view>> stacks = {
        {"source.rust"},
        {"source.rust", "string.quoted.double.rust"},
        {"source.rust", "meta.generic-name.rust"},
        {"source.python", "comment.block.documentation.python"},
        {"source.python", "variable.parameter.python"},
        {"source.ts", "meta.mapping.key.ts"},
        {"source.go", "string.quoted.docstring"},
        {"source.c", "keyword.operator.c"},
        {},
    };
    // Beside the texts with rules of their own stand near misses such as "strs", "&mut", "Self"
    // and "self.", which must not fall into the class of the text they resemble.
    const char* texts[] = {"&",   "&&", "usize", "u8",   "i128", "str", "strs", "self", "cls",
                           "Self", "x",  "",      "bool", "char", "def", "&mut", " ",    "self."};
    for (const auto& stack : stacks) {
        for (const char* t : texts) {
            // The class is turned back into the one text that stands for it. A rule on some text
            // added to token() without a class for it would make the two sides differ here, and
            // would give wrong colours wherever a kind is looked up by class.
            std::string_view cls_text = hl::palette::class_text(hl::palette::text_class(t));
            EXPECT_EQ(hl::palette::token(stack, t), hl::palette::token(stack, cls_text))
                << "\"" << t << "\" under " << (stack.empty() ? "" : stack.back());
        }
    }
}

TEST(HighlightPalette, Styles) {
    activate("ansi-dark");
    EXPECT_EQ(hl::palette::style(Tok::Keyword), tui::Style{}.with_fg(colors::Magenta).add(Modifier::BOLD));
    EXPECT_EQ(hl::palette::style(Tok::Number), tui::Style{}.with_fg(colors::Yellow));
    EXPECT_EQ(hl::palette::style(Tok::Comment), tui::Style{}.add(Modifier::DIM | Modifier::ITALIC));
    EXPECT_EQ(hl::palette::style(Tok::String).fg, ui::theme::code_plain());
    activate("ansi-light");
    EXPECT_EQ(hl::palette::style(Tok::Number), tui::Style{}.with_fg(colors::Blue).add(Modifier::BOLD));
    activate("dracula");
    EXPECT_EQ(hl::palette::style(Tok::Keyword).fg, ui::theme::text_accent());
    EXPECT_EQ(hl::palette::style(Tok::Function),
              tui::Style{}.with_fg(ui::theme::text_warning()).add(Modifier::UNDERLINED));
    EXPECT_EQ(hl::palette::style(Tok::Operator).fg, ui::theme::auto_contrast());
    for (const char* theme : {"ansi-dark", "ansi-light", "dracula", "atom-one-light"}) {
        activate(theme);
        // The loop ends at Tok::OperatorWord, so a kind declared after it would not be checked.
        // Styles set no background, which leaves the one the code is drawn on.
        for (int k = 0; k <= static_cast<int>(Tok::OperatorWord); ++k) {
            EXPECT_FALSE(hl::palette::style(static_cast<Tok>(k)).bg.has_value()) << theme << " " << k;
        }
    }
}

TEST(HighlightCache, ClearsCompletelyAtTheEntryBound) {
    hl::cache::Cache c;
    auto value = std::make_shared<const std::vector<tui::Line>>(1, tui::Line("x"));
    std::vector<std::string> codes;
    // Makes one code more than the cache holds, hence the "<=".
    for (std::size_t i = 0; i <= hl::cache::kMaxEntries; ++i) codes.push_back("code " + std::to_string(i));
    for (std::size_t i = 0; i < hl::cache::kMaxEntries; ++i) c.insert({0, "py", codes[i]}, value);
    EXPECT_EQ(c.size(), hl::cache::kMaxEntries);
    // The insert that would pass the bound empties the cache first and is then stored, so one
    // entry is left and it is the new one.
    c.insert({0, "py", codes.back()}, value);
    EXPECT_EQ(c.size(), 1u);
    EXPECT_TRUE(c.lookup({0, "py", codes.back()}).has_value());
}

TEST(HighlightCache, RandomInsertsStayWithinTheByteBound) {
    hl::cache::Cache c;
    std::mt19937 rng(7);
    std::vector<std::string> pool;
    // Lengths go from one byte to the largest code that is highlighted at all. The fixed seed
    // repeats the same sequence on each run with a given standard library.
    for (int i = 0; i < 16; ++i) pool.push_back(std::string(std::uniform_int_distribution<std::size_t>(1, 524'288)(rng), 'a' + i % 26));
    // Results from none to over a megabyte of spans.
    std::vector<hl::cache::Cache::Value> values{nullptr};
    // The null value above stands for a remembered refusal, which takes up an entry like any
    // other. The sizes here let an insert be heavy through its spans, its code or both.
    for (std::size_t spans : {0, 1, 300, 5'000, 20'000}) {
        auto lines = std::make_shared<std::vector<tui::Line>>(2);
        for (std::size_t s = 0; s < spans; ++s) lines->back().spans.emplace_back("ab");
        values.push_back(std::move(lines));
    }
    for (int round = 0; round < 400; ++round) {
        const std::string& text = pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
        std::string code = std::to_string(round % 300) + text;  // some keys come back
        const auto& value = values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(rng)];
        c.insert({static_cast<std::size_t>(round % 21), "lang", code}, value);
        // Checked after each insert, so the bound may not be passed even for a moment between two
        // of them.
        ASSERT_LE(c.bytes(), hl::cache::kMaxBytes) << "round " << round;
        ASSERT_LE(c.size(), hl::cache::kMaxEntries);
    }
}

// Keys of every kind (0, neighbours, ones alike in their low or high
// words) keep their values as the table grows, against a std::map.
TEST(HighlightIdMap, KeepsEveryKeysValueAcrossGrowth) {
    hl::IdMap m;
    std::map<std::uint64_t, std::uint32_t> want;
    std::mt19937_64 rng(3);
    std::uint32_t next = 0;
    for (int i = 0; i < 20'000; ++i) {
        std::uint64_t key;
        // The first kind counts 0, 1, 2 and so on; the second gives 1, 5, 9 shifted by 32 bits, so
        // the low words are all zero and a hash that used only those would put them in one place.
        // The last draws from 0 to 63, which the first kind has filled by i = 252, so from then on
        // it asks for keys already present.
        switch (i % 4) {
            case 0: key = static_cast<std::uint64_t>(i / 4); break;
            case 1: key = static_cast<std::uint64_t>(i) << 32; break;
            case 2: key = rng(); break;
            default: key = rng() % 64; break;  // mostly seen before
        }
        bool made = false;
        // The callback runs only for a key the map does not hold yet, and its result becomes the
        // key's value; made records whether it ran.
        const std::uint32_t got = m.get(key, [&] {
            made = true;
            return next++;
        });
        // try_emplace leaves an existing value alone, so it->second is what the key got the first
        // time. A value lost or mixed up when the table grew shows either as a callback run again
        // or as a different number.
        auto [it, added] = want.try_emplace(key, got);
        ASSERT_EQ(made, added) << key;
        ASSERT_EQ(got, it->second) << key;
    }
    EXPECT_EQ(m.size(), want.size());
}

}  // namespace
