// Arbitrary text as a TextMate grammar file of its own, then (after a NUL)
// code. Reading the file accepts only what is JSON; the grammar compiles or
// is refused; tokenising either fails or gives, on every line, operations at
// offsets that only grow, inside the line, that never pop the grammar's own
// scope.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support.hpp"
#include "ui/highlight/grammar.hpp"
#include "ui/highlight/json.hpp"
#include "ui/highlight/tokenizer.hpp"

namespace {

using qarv::fuzz::require;
namespace grammar = qarv::ui::highlight::grammar;
namespace tokenizer = qarv::ui::highlight::tokenizer;

void grammar_fuzz_tokenise(grammar::Grammar& g, std::string_view code) {
    std::lock_guard lock(g.mutex());
    tokenizer::Tokenizer tok(g);
    std::size_t depth = 0;
    for (std::string_view line : qarv::fuzz::parts_of(code, '\n', 32)) {
        const std::string text = std::string(line) + "\n";
        std::vector<tokenizer::ScopeOp> ops;
        if (!tok.line(text, ops)) return;
        std::uint32_t at = 0;
        for (const auto& op : ops) {
            require(op.offset >= at && op.offset <= text.size());
            at = op.offset;
            if (op.push) {
                (void)tok.scope(op.scope);
                ++depth;
            } else {
                require(depth > 1);
                --depth;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = qarv::fuzz::parts_of(qarv::fuzz::text_of(data, size), '\0', 2);
    const std::string file(parts[0]);
    if (qarv::ui::highlight::json::parse(file)) require(nlohmann::json::accept(file));
    grammar::Registry set({{"fuzz.json", "source.fuzz", "Fuzz", {"fuzz"}}},
                          [&file](std::string_view) -> std::optional<std::string> { return file; });
    if (const auto raw = set.raw("source.fuzz")) {
        (void)grammar::pattern_errors(*raw);
    }
    grammar::Grammar* g = set.grammar("source.fuzz");
    if (!g || parts.size() < 2 || parts[1].size() > 2048) return 0;
    grammar_fuzz_tokenise(*g, parts[1]);
    return 0;
}
