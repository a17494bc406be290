// Bare web and e-mail addresses in markdown text: the text cut into plain
// segments and detected addresses, each address with the target it opens.
//
//   autolink::split("see example.com.")
//     -> {"see ", none}, {"example.com", "http://example.com"}, {".", none}
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qarv::ui::markdown::autolink {

using Segment = std::pair<std::string, std::optional<std::string>>;

std::vector<Segment> split(std::string_view text);

// The target of an address core, or none when it is not an address.
std::optional<std::string> href_of(std::string_view core);
bool is_host(std::string_view host);

}  // namespace qarv::ui::markdown::autolink
