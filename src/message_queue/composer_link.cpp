#include "message_queue/composer_link.hpp"

#include <utility>

namespace qarv::message_queue::composer_link {

std::vector<server::images::ImageAttachment> attach_pasted(const app::App&, std::string_view,
                                                           std::vector<server::images::ImageAttachment> extra) {
    return extra;
}

collapsed_pastes::CollapsedPastes collapsed_pastes(const app::App&) { return {}; }

}  // namespace qarv::message_queue::composer_link
