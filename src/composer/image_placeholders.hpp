// The composer's image labels "[Image #{}]" in a text. Finding them is not
// built yet: labels_in reports none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qarv::image_placeholders {

// The label texts in text order.
inline std::vector<std::string> labels_in(std::string_view /*text*/) { return {}; }

}  // namespace qarv::image_placeholders
