// What the queue takes from the composer when it captures a prompt: the
// attachments of pasted images still named in the text, and the remembered
// long pastes that give a prompt its display metadata.
#pragma once

#include <string_view>
#include <vector>

#include "composer/collapsed_pastes.hpp"
#include "server/images.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::message_queue::composer_link {

// `extra` plus one file attachment per pasted image whose label is still in
// `text` (PastedImages::attach).
std::vector<server::images::ImageAttachment> attach_pasted(const app::App& app, std::string_view text,
                                                           std::vector<server::images::ImageAttachment> extra);
// A copy of the composer's remembered long pastes.
collapsed_pastes::CollapsedPastes collapsed_pastes(const app::App& app);

}  // namespace qarv::message_queue::composer_link
