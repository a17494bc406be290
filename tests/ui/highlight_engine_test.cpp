// The tokenizer against reference tokens (tests/fixtures/highlight, written by
// scripts/regen-highlight-fixtures) and against its own searches made without
// skipping, and every vendored pattern compiling.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ui/highlight/embedded.hpp"
#include "ui/highlight/grammar.hpp"
#include "ui/highlight/scanner.hpp"
#include "ui/highlight/tokenizer.hpp"

namespace {

using namespace qarv::ui::highlight;
namespace fs = std::filesystem;

// A run of bytes of one line, from start up to but not including end, with the scopes open over it
// from the outermost in. The defaulted comparison covers all three fields, so a test fails on a
// wrong scope as well as on a wrong offset.
struct Token {
    std::size_t start, end;
    std::vector<std::string> scopes;
    bool operator==(const Token&) const = default;
};
using LineTokens = std::vector<Token>;

// Binary mode keeps line ends as they are in the file, as token offsets count bytes. A file that
// cannot be opened reads as empty text.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each line keeps its "\n": "a\n\nb" gives "a\n", "\n" and "b", and a final newline adds no empty
// line after it. The views point into the given text, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view code) {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    while (from < code.size()) {
        std::size_t nl = code.find('\n', from);
        std::size_t end = nl == std::string_view::npos ? code.size() : nl + 1;
        out.push_back(code.substr(from, end - from));
        from = end;
    }
    return out;
}

// Our tokens per line, over each line without its "\n", equal neighbours merged.
std::optional<std::vector<LineTokens>> ours(grammar::Grammar& g, std::string_view code, std::string* error) {
    // Held for the whole run, since the registry hands out the same grammar to its callers and the
    // tokenizer works on it throughout.
    std::lock_guard lock(g.mutex());
    tokenizer::Tokenizer tok(g);
    std::vector<LineTokens> out;
    // Lives outside the line loop, like the tokenizer: a scope opened on one line, such as a block
    // string's, is still open when the next begins.
    std::vector<std::string> stack;
    for (std::string_view line : split_lines(code)) {
        std::vector<tokenizer::ScopeOp> ops;
        if (!tok.line(line, ops)) {
            *error = tok.error();
            return std::nullopt;
        }
        std::size_t len = line.size() - (!line.empty() && line.back() == '\n' ? 1 : 0);
        LineTokens tokens;
        // Adds the text between two operations under the scopes open at that time. The end is cut
        // to the line's length without "\n", so operations at or past the newline make no token. A
        // neighbour with the same scopes is extended instead: [0,3) and [3,5) become [0,5), as
        // when a scope closes and an equal one opens at 3.
        auto piece = [&](std::size_t from, std::size_t to) {
            to = std::min(to, len);
            if (to <= from) return;
            if (!tokens.empty() && tokens.back().end == from && tokens.back().scopes == stack) {
                tokens.back().end = to;
            } else {
                tokens.push_back({from, to, stack});
            }
        };
        std::size_t at = 0;
        for (const auto& op : ops) {
            // The text before the operation is taken first, under the scopes as they were;
            // changing the stack earlier would give that text the wrong scopes.
            piece(at, op.offset);
            at = std::max<std::size_t>(at, op.offset);
            if (op.push) {
                stack.emplace_back(tok.scope(op.scope));
            } else {
                stack.pop_back();
            }
        }
        // The rest of the line after its last operation; a line with no operations is one token
        // under the scopes carried into it.
        piece(at, len);
        out.push_back(std::move(tokens));
    }
    return out;
}

std::string show(const LineTokens& tokens, std::string_view line) {
    std::string s;
    for (const Token& t : tokens) {
        s += "  [" + std::to_string(t.start) + "," + std::to_string(t.end) + ") \"" +
             std::string(line.substr(t.start, t.end - t.start)) + "\"";
        for (const auto& sc : t.scopes) s += " " + sc;
        s += "\n";
    }
    return s;
}

// Each fixture names its grammar, its input file and the expected tokens of every line. A failed
// ASSERT leaves this function and so skips the files after it, while a token mismatch is reported
// and the next file still runs.
void compare_fixtures(const char* folder) {
    fs::path root = fs::path(QARV_FIXTURES_DIR) / "highlight";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(root / folder)) files.push_back(e.path());
    // Directory order is unspecified; sorting makes failures come in the same order on each run.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        auto doc = nlohmann::json::parse(read(file));
        std::string scope = doc["scopeName"];
        std::string code = read(root / "inputs" / doc["input"].get<std::string>());
        grammar::Grammar* g = grammar::Registry::builtin().grammar(scope);
        ASSERT_NE(g, nullptr) << scope;
        std::string error;
        auto got = ours(*g, code, &error);
        ASSERT_TRUE(got.has_value()) << error;
        auto lines = split_lines(code);
        const auto& want_lines = doc["lines"];
        // Checked before the loop, which indexes our lines by the reference's count.
        ASSERT_EQ(got->size(), want_lines.size());
        for (std::size_t i = 0; i < want_lines.size(); ++i) {
            LineTokens want;
            for (const auto& t : want_lines[i]) {
                want.push_back({t[0].get<std::size_t>(), t[1].get<std::size_t>(), t[2].get<std::vector<std::string>>()});
            }
            if (want != (*got)[i]) {
                ADD_FAILURE() << "line " << i + 1 << ": " << lines[i] << "want\n"
                              << show(want, lines[i]) << "got\n"
                              << show((*got)[i], lines[i]);
                // One difference per file is enough: a scope wrongly left open carries on and
                // would make the lines after it differ too.
                break;
            }
        }
    }
}

TEST(HighlightEngine, MatchesReferenceTokensOnTheGenericText) { compare_fixtures("generic"); }

// Each line's operations as text, the pushed scopes by name.
std::optional<std::vector<std::string>> operations(grammar::Grammar& g, std::string_view code) {
    // Unlike the merged tokens, this keeps each push and pop, so two runs that end in the same
    // tokens by different operations still compare unequal. A line reads like "0+source.doc 4- ":
    // an offset, then a pushed scope or a pop.
    std::lock_guard lock(g.mutex());
    tokenizer::Tokenizer tok(g);
    std::vector<std::string> out;
    for (std::string_view line : split_lines(code)) {
        std::vector<tokenizer::ScopeOp> ops;
        if (!tok.line(line, ops)) return std::nullopt;
        std::string s;
        for (const auto& op : ops) {
            s += std::to_string(op.offset) + (op.push ? "+" + std::string(tok.scope(op.scope)) : std::string("-")) + " ";
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Skipping patterns by the bytes their matches begin at changes nothing:
// every grammar with a sample, over that sample and foreign code.
TEST(HighlightEngine, SkippingSearchesGivesThePlainTokens) {
    fs::path root = fs::path(QARV_FIXTURES_DIR) / "highlight";
    std::vector<std::string> foreign = {read(root / "inputs" / "generic.txt"), read(root / "inputs" / "sample.md"),
                                        read(root / "inputs" / "sample.html")};
    // Broken UTF-8 as well.
    foreign.push_back("x = \"\xC3\" + '\xA9' # \xE2\x82\n\tlet \xF0\x9F\x98 = 1;\n");
    std::size_t grammars = 0;
    for (const auto& e : fs::directory_iterator(root / "samples")) {
        auto doc = nlohmann::json::parse(read(e.path()));
        const std::string scope = doc["scopeName"];
        grammar::Grammar* g = grammar::Registry::builtin().grammar(scope);
        ASSERT_NE(g, nullptr) << scope;
        ++grammars;
        std::vector<std::string> codes = foreign;
        codes.push_back(read(root / "inputs" / doc["input"].get<std::string>()));
        for (const std::string& code : codes) {
            // The switch belongs to the Scanner class and not to one scanner, so it is set before
            // each run. The plain run comes first, which leaves skipping turned on when the loop
            // is done.
            Scanner::use_prefilter(false);
            auto want = operations(*g, code);
            Scanner::use_prefilter(true);
            auto got = operations(*g, code);
            // A search over its retry limit fails both alike.
            ASSERT_EQ(got.has_value(), want.has_value()) << scope << ": " << code.substr(0, 40);
            if (!want) continue;
            // Both runs gave one entry for each line of the same text, so their sizes agree and
            // one index serves both.
            for (std::size_t i = 0; i < want->size(); ++i) {
                ASSERT_EQ((*got)[i], (*want)[i]) << scope << " line " << i + 1 << ": " << split_lines(code)[i];
            }
        }
    }
    // Without this, a samples folder with few or no files would pass with hardly anything
    // compared.
    EXPECT_GT(grammars, 10u);
}

TEST(HighlightEngine, MatchesReferenceTokensOnLanguageSamples) { compare_fixtures("samples"); }

// Ends filled in from their begin matches: more different ones than are
// kept, each coming back, and every block ends at its own delimiter only.
TEST(HighlightEngine, EndsFilledInFromManyBeginMatches) {
    // The begin pattern captures a word and the end pattern asks for that word alone on a line.
    // Static, so the loader below can use it without a capture.
    static constexpr const char* kDoc = R"json({"scopeName": "source.doc", "patterns": [
        {"begin": "<<(\\w+)", "end": "^\\1$", "name": "string.doc"}]})json";
    grammar::Registry set({{"doc.json", "source.doc", "Doc", {"doc"}}},
                          [](std::string_view) -> std::optional<std::string> { return std::string(kDoc); });
    grammar::Grammar* g = set.grammar("source.doc");
    ASSERT_NE(g, nullptr);
    std::string code;
    const int kDelimiters = 300;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kDelimiters; ++i) {
            const std::string own = "d" + std::to_string(i);
            // The neighbour's delimiter, wrapping around so that the last one, d299, is followed
            // by d0. It stands inside the block as a line that must not end it.
            const std::string other = "d" + std::to_string((i + 1) % kDelimiters);
            code += "<<" + own + "\n" + other + "\n" + own + "\nafter\n";
        }
    }
    std::string error;
    auto got = ours(*g, code, &error);
    ASSERT_TRUE(got.has_value()) << error;
    // Each block is four lines: the opening, the other delimiter, its own delimiter and "after".
    // Two rounds of 300 blocks make 2400.
    ASSERT_EQ(got->size(), 4u * 2 * kDelimiters);
    const std::vector<std::string> inside = {"source.doc", "string.doc"};
    const std::vector<std::string> outside = {"source.doc"};
    for (std::size_t block = 0; block < got->size() / 4; ++block) {
        SCOPED_TRACE(block);
        // The second line, another block's delimiter, must still be inside the string; an end
        // pattern left over from a different begin match could close it here. The fourth line
        // shows that its own delimiter did close it.
        const LineTokens& body = (*got)[block * 4 + 1];
        const LineTokens& after = (*got)[block * 4 + 3];
        ASSERT_EQ(body.size(), 1u);
        EXPECT_EQ(body[0].scopes, inside);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].scopes, outside);
    }
}

}  // namespace
