// Inline (Base64) images of transcript messages, opened from their links.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qarv::inline_images {

// The link target of the n-th image (from 0) of an entry: "{id}#{n}".
inline std::string target(std::string_view entry_id, std::size_t n) {
    std::string out(entry_id);
    out += '#';
    out += std::to_string(n);
    return out;
}

}  // namespace qarv::inline_images
