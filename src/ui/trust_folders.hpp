// Drawing the workspace-trust dialog over the whole frame: the background, a
// rounded box in the middle with the dialog's rows, the body's scrollbar, the
// mouse target over the frame and the document selection region of the text
// column (with the cells that hold no text as its holes).
//
//   ui::trust_folders::draw({app.trust_folders, app.view->mouse.regions,
//                            app.selection->regions[ui::selection::region::kDocument]}, buf, area);
#pragma once

#include "ui/mouse/regions.hpp"
#include "ui/selection/region.hpp"
#include "startup/trust_folders.hpp"
#include "tui/buffer.hpp"

namespace qarv::ui::trust_folders {

// What the drawing writes besides the buffer: the dialog's scroll figures,
// the frame's mouse regions and the document selection region.
struct Surface {
    qarv::trust_folders::TrustFolders& dialog;
    ui::mouse::Regions& regions;
    ui::selection::region::Region& document;
};

void draw(Surface surface, tui::Buffer& buf, tui::Rect area);

}  // namespace qarv::ui::trust_folders
