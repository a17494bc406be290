/*
 * Forwards to the composer's image store and its collapsed pastes, so that queue code can use both
 * without including the chat input's header.
 */
#include "message_queue/composer_link.hpp"

#include "event_loop/app.hpp"
#include "composer/chat_input.hpp"

#include <utility>

namespace qarv::message_queue::composer_link {

std::vector<server::images::ImageAttachment> attach_pasted(const app::App& app, std::string_view text,
                                                           std::vector<server::images::ImageAttachment> extra) {
    // `extra` is moved on, so its attachments are not copied here.
    return app.composer->images.attach(text, std::move(extra));
}

collapsed_pastes::CollapsedPastes collapsed_pastes(const app::App& app) { return app.composer->collapsed; }

}  // namespace qarv::message_queue::composer_link
