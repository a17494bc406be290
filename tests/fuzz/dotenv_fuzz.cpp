// Arbitrary text as a `.env` file: every entry has a non-empty key without
// "=" and a non-empty value, the file reads as its lines read one by one, and
// each entry written back as `export KEY="value"` (a value without a
// backslash, its quotes and line breaks escaped) reads back as itself.
#include <cstdint>
#include <string>
#include <vector>

#include "credentials/dotenv.hpp"
#include "support.hpp"

namespace {

using qarv::fuzz::require;
namespace dotenv = qarv::credentials::dotenv;

std::string dotenv_fuzz_line(const dotenv::Entry& entry) {
    std::string line = "export " + entry.first + "=\"";
    for (char c : entry.second) {
        if (c == '"') {
            line += "\\\"";
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else {
            line += c;
        }
    }
    return line + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = qarv::fuzz::text_of(data, size);
    const auto entries = dotenv::parse(text);
    std::vector<dotenv::Entry> by_line;
    for (std::string_view line : qarv::fuzz::parts_of(text, '\n', SIZE_MAX)) {
        for (auto& e : dotenv::parse(line)) by_line.push_back(std::move(e));
    }
    require(by_line == entries);
    for (const auto& entry : entries) {
        require(!entry.first.empty() && entry.first.find('=') == std::string::npos);
        require(!entry.second.empty());
        if (entry.second.find('\\') != std::string::npos) continue;
        const auto again = dotenv::parse(dotenv_fuzz_line(entry));
        require(again.size() == 1 && again[0] == entry);
    }
    return 0;
}
