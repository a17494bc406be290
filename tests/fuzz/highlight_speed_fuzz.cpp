// Arbitrary text tokenised by a vendored grammar (the first byte picks it):
// on valid UTF-8, the scope operations with the scanners' skipping and own
// matchers equal those of the engine searching every pattern as it is. (In
// broken UTF-8 the engine may read a byte beyond ASCII and the bytes after
// it as one character, and a result the scanner reuses from an earlier
// start may then differ from a search from the later one, on either side.)
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "support.hpp"
#include "ui/highlight/grammar.hpp"
#include "ui/highlight/scanner.hpp"
#include "ui/highlight/tokenizer.hpp"

namespace {

using qarv::fuzz::require;
namespace grammar = qarv::ui::highlight::grammar;
namespace tokenizer = qarv::ui::highlight::tokenizer;
using qarv::ui::highlight::Scanner;

// Each line's operations as text, pushed scopes by name; none when tokenising failed.
std::optional<std::vector<std::string>> highlight_speed_fuzz_ops(grammar::Grammar& g, std::string_view code) {
    std::lock_guard lock(g.mutex());
    tokenizer::Tokenizer tok(g);
    std::vector<std::string> out;
    for (std::string_view line : qarv::fuzz::parts_of(code, '\n', 64)) {
        std::vector<tokenizer::ScopeOp> ops;
        if (!tok.line(std::string(line) + "\n", ops)) return std::nullopt;
        std::string s;
        for (const auto& op : ops) {
            s += std::to_string(op.offset) + (op.push ? "+" + std::string(tok.scope(op.scope)) : std::string("-")) + " ";
        }
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 4096) return 0;
    grammar::Registry& set = grammar::Registry::builtin();
    const auto& entries = set.entries();
    require(!entries.empty());
    grammar::Grammar* g = set.grammar(entries[data[0] % entries.size()].scope_name);
    require(g != nullptr);
    const auto code = qarv::fuzz::text_of(data + 1, size - 1);
    Scanner::use_prefilter(false);
    const auto want = highlight_speed_fuzz_ops(*g, code);
    Scanner::use_prefilter(true);
    const auto got = highlight_speed_fuzz_ops(*g, code);
    // A search over its retry limit fails a side alone where the other skipped it.
    if (got && want && qarv::text::is_valid_utf8(code)) require(*got == *want);
    return 0;
}
