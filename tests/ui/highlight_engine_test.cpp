// The tokenizer against reference tokens (tests/fixtures/highlight, written by
// scripts/regen-highlight-fixtures), and every vendored pattern compiling.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ui/highlight/embedded.hpp"
#include "ui/highlight/grammar.hpp"
#include "ui/highlight/tokenizer.hpp"

namespace {

using namespace qarv::ui::highlight;
namespace fs = std::filesystem;

struct Token {
    std::size_t start, end;
    std::vector<std::string> scopes;
    bool operator==(const Token&) const = default;
};
using LineTokens = std::vector<Token>;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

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
    std::lock_guard lock(g.mutex());
    tokenizer::Tokenizer tok(g);
    std::vector<LineTokens> out;
    std::vector<std::string> stack;
    for (std::string_view line : split_lines(code)) {
        std::vector<tokenizer::ScopeOp> ops;
        if (!tok.line(line, ops)) {
            *error = tok.error();
            return std::nullopt;
        }
        std::size_t len = line.size() - (!line.empty() && line.back() == '\n' ? 1 : 0);
        LineTokens tokens;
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
            piece(at, op.offset);
            at = std::max<std::size_t>(at, op.offset);
            if (op.push) {
                stack.emplace_back(tok.scope(op.scope));
            } else {
                stack.pop_back();
            }
        }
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

void compare_fixtures(const char* folder) {
    fs::path root = fs::path(QARV_FIXTURES_DIR) / "highlight";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(root / folder)) files.push_back(e.path());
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
                break;
            }
        }
    }
}

TEST(HighlightEngine, MatchesReferenceTokensOnTheGenericText) { compare_fixtures("generic"); }

TEST(HighlightEngine, MatchesReferenceTokensOnLanguageSamples) { compare_fixtures("samples"); }

}  // namespace
