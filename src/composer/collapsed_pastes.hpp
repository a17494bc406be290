// Long pastes shown collapsed: a message's text with the pasted ranges named by
// its display metadata replaced by "[Pasted {} characters]" placeholders.
//
//   auto c = collapsed_pastes::collapse_marked(text, display);
//   for (auto& seg : collapsed_pastes::segments(c, line_start, line_end)) ...
//
// Reading the display metadata is not built yet: collapse_marked keeps the
// text as it is, with no placeholders.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/json.hpp"

namespace qarv::collapsed_pastes {

struct Collapsed {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> placeholders;  // byte ranges in `text`, in order
};

struct Segment {
    std::string_view text;
    bool placeholder = false;
};

inline Collapsed collapse_marked(std::string_view text, const std::optional<server::json::Json>& /*display*/) {
    return Collapsed{std::string(text), {}};
}

// The segments of text[start, end): plain runs and placeholders, in order.
inline std::vector<Segment> segments(const Collapsed& c, std::size_t start, std::size_t end) {
    std::vector<Segment> out;
    std::size_t at = start;
    const std::string_view text(c.text);
    for (const auto& [s, e] : c.placeholders) {
        if (e <= at || s >= end) continue;
        const std::size_t ps = s < at ? at : s;
        const std::size_t pe = e > end ? end : e;
        if (ps > at) out.push_back({text.substr(at, ps - at), false});
        out.push_back({text.substr(ps, pe - ps), true});
        at = pe;
    }
    if (at < end) out.push_back({text.substr(at, end - at), false});
    return out;
}

}  // namespace qarv::collapsed_pastes

namespace qarv::collapsed_pastes {

// The composer's remembered long pastes. Least body until remembering is in:
// it remembers nothing, so no text yields display metadata.
struct CollapsedPastes {
    std::optional<server::json::Json> display(std::string_view /*text*/) const { return std::nullopt; }
};

}  // namespace qarv::collapsed_pastes
