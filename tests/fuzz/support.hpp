// Small helpers the fuzz targets share: the input as text, split into parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace qarv::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every `separator` (a byte a target's seeds use between
// their parts); at most `most` parts, the last taking the rest.
inline std::vector<std::string_view> parts_of(std::string_view text, char separator, std::size_t most) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < most) {
        const auto at = text.find(separator);
        if (at == std::string_view::npos) break;
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    parts.push_back(text);
    return parts;
}

// Ends the run as a finding: libFuzzer keeps the input that got here.
[[noreturn]] inline void fail() { std::abort(); }
inline void require(bool holds) {
    if (!holds) fail();
}

}  // namespace qarv::fuzz
