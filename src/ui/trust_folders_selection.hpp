// The text a selection over the trust dialog copies, taken from the rows'
// sources rather than the painted cells: consecutive pieces of one shared text
// come out as that text from the first selected byte to the last (a wrapped
// paragraph as written, its wrap points keeping their spaces), pieces of
// different texts are joined with a line feed.
//
//   std::string text = ui::trust_folders_selection::extract(app.trust_folders, region, spans);
#pragma once

#include <string>
#include <vector>

#include "ui/selection/region.hpp"
#include "startup/trust_folders.hpp"

namespace qarv::ui::trust_folders_selection {

// `region` is the document region the dialog's last draw registered; `spans`
// the selected cells on screen (holes already cut out).
std::string extract(const qarv::trust_folders::TrustFolders& dialog, const ui::selection::region::Region& region,
                    const std::vector<ui::selection::Span>& spans);

}  // namespace qarv::ui::trust_folders_selection
