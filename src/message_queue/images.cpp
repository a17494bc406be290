/*
 * Decides which attachments belong to an edited text and merges them without duplicates. Images
 * with a file path are judged by what the text names; inline data has no path to look for and is
 * kept.
 */
#include "message_queue/images.hpp"

#include <variant>

#include "transcript/image_labels.hpp"
#include "composer/paste_path.hpp"

namespace qarv::message_queue::images {

namespace {

using server::images::ImageSource;

// The pointer leads into `image` itself and is valid only as long as that attachment is.
const std::string* path_of(const ImageAttachment& image) {
    const auto* file = std::get_if<ImageSource::File>(&image.source.value);
    return file ? &file->path : nullptr;
}
const std::string* data_of(const ImageAttachment& image) {
    const auto* data = std::get_if<ImageSource::Inline>(&image.source.value);
    return data ? &data->data : nullptr;
}

bool equivalent(const ImageAttachment& image, const ImageAttachment& held) {
    if (const std::string* path = path_of(image)) {
        const std::string* held_path = path_of(held);
        if (held_path && *held_path == *path) return true;
        // The held image may go by another path and still be the same one, so its alias is
        // compared too.
        return held.alias == *path || held.alias == image.alias;
    }
    const std::string* data = data_of(image);
    const std::string* held_data = data_of(held);
    return data && held_data && *data == *held_data;
}

}  // namespace

bool image_is_mentioned(const ImageAttachment& image, std::string_view text) {
    const std::string* path = path_of(image);
    if (!path) return true;
    const std::string& alias = image.alias;
    // A label counts wherever it appears in the text, while any other alias has to be written as a
    // path mention.
    if (image_labels::is_placeholder(alias) && text.find(alias) != std::string_view::npos) return true;
    if (paste_path::contains_image_path_mention(text, *path)) return true;
    return !alias.empty() && paste_path::contains_image_path_mention(text, alias);
}

void merge_edit_images(std::vector<ImageAttachment>& target, const std::vector<ImageAttachment>& images,
                       std::string_view text) {
    for (const auto& image : images) {
        if (!image_is_mentioned(image, text)) continue;
        bool held = false;
        // `target` grows during the outer loop, so a second copy within `images` is caught as
        // well.
        for (const auto& t : target) held = held || equivalent(image, t);
        if (!held) target.push_back(image);
    }
}

}  // namespace qarv::message_queue::images
