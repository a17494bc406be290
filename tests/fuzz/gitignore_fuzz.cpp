// Arbitrary text as an ignore file, then (after a NUL) paths, one a line, a
// trailing "/" marking a directory. Matching never fails and the last
// matching pattern decides; a glob of every character of a text escaped
// with "\" matches exactly that text, "*" any text without "/" (every text
// without the path rule) and "**" every text.
#include <cstdint>
#include <string>
#include <string_view>

#include "support.hpp"
#include "utils/gitignore.hpp"

namespace {

using qarv::fuzz::require;
namespace gitignore = qarv::utils::gitignore;

void gitignore_fuzz_globs(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        escaped += '\\';
        escaped += c;
    }
    for (bool pathname : {false, true}) {
        require(gitignore::wildmatch(escaped, text, pathname));
        require(gitignore::wildmatch("**", text, pathname));
        require(gitignore::wildmatch("*", text, pathname) == (!pathname || text.find('/') == std::string_view::npos));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = qarv::fuzz::parts_of(qarv::fuzz::text_of(data, size), '\0', 2);
    const auto rules = gitignore::PatternList::parse(parts[0]);
    const auto lines = qarv::fuzz::parts_of(parts[0], '\n', SIZE_MAX);
    if (parts.size() < 2) return 0;
    for (std::string_view path : qarv::fuzz::parts_of(parts[1], '\n', 64)) {
        const bool is_dir = path.ends_with('/');
        if (is_dir) path.remove_suffix(1);
        if (path.size() > 256) path = path.substr(0, 256);
        gitignore_fuzz_globs(path);
        const auto verdict = rules.match(path, is_dir);
        // The file's lines from its last up: the first that decides gives the verdict.
        // (A byte-order mark counts only at the start of the file.)
        auto alone = gitignore::Verdict::None;
        for (std::size_t i = lines.size(); i-- > 0 && alone == gitignore::Verdict::None;) {
            const std::string line = (i == 0 ? "" : "\n") + std::string(lines[i]);
            alone = gitignore::PatternList::parse(line).match(path, is_dir);
        }
        require(verdict == alone);
    }
    return 0;
}
