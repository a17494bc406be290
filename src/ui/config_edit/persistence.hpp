// Where a setting's value comes from and where it goes: the inspector lists
// the value each configuration layer supplies, the selector the layers a
// save can write.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_fields.hpp"
#include "tui/buffer.hpp"

namespace qarv::ui::config_edit::persistence {

// What saving to a layer means: "saved for this project", "until restart" or "saved globally".
std::string_view hint(std::string_view layer);
// "WHERE IT'S SET", a blank row, then one row per layer value, the first marked.
void inspector(tui::Buffer& buf, tui::Rect area, const config_fields::ConfigField& field);
// "Save to" and the layers with the selected one marked, their hints below;
// only the selected one when the row is wider than the area.
void targets(tui::Buffer& buf, tui::Rect area, const std::vector<std::string>& names, std::size_t selected);

}  // namespace qarv::ui::config_edit::persistence
