// Images of queued prompts that are edited: which attachments the text still
// names, and the merge of the named ones into a prepared prompt's list.
#pragma once

#include <string_view>
#include <vector>

#include "server/images.hpp"

namespace qarv::message_queue::images {

using server::images::ImageAttachment;

// Inline images always; a file image when the text holds its label, an
// @-mention of its path or an @-mention of its alias.
bool image_is_mentioned(const ImageAttachment& image, std::string_view text);
// Appends each image of `images` that `text` mentions and `target` holds no
// equivalent of.
void merge_edit_images(std::vector<ImageAttachment>& target, const std::vector<ImageAttachment>& images,
                       std::string_view text);

}  // namespace qarv::message_queue::images
