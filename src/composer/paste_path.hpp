// Path mentions in pasted and typed text. Finding them is not built yet:
// image_mentions_in reports none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qarv::paste_path {

// The "@" mentions of image files in text order.
inline std::vector<std::string> image_mentions_in(std::string_view /*text*/) { return {}; }

}  // namespace qarv::paste_path
