// The composer's image labels "[Image #{}]" (found in a text by
// transcript/image_labels.hpp): the store that binds them to pasted image
// files, and the conversions a text holding labels goes through on its way to
// the app-server and back.
//
//   PastedImages& images = composer.images;
//   std::string label = images.register_image("/tmp/a.png", floor);  // "[Image #1]"
//   images.attach(text, attachments);      // one attachment per bound label in `text`
//   images.with_paths(text);               // labels become "@/tmp/a.png"
//   image_placeholders::expand(text, attachments) / collapse(prepared, text, attachments)
//
// Numbers only grow: a new label is numbered above every number handed out or
// seen and above the transcript's image floor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <variant>
#include <string_view>
#include <utility>
#include <vector>

#include "server/images.hpp"

namespace qarv::chat_input {
struct ChatInput;
}

namespace qarv::image_placeholders {

using server::images::ImageAttachment;

inline constexpr std::size_t kMaxBindings = 256;

// From the file name's extension: jpeg, gif, webp, else png.
std::string mime_type(std::string_view path);

// Labels of file attachments replaced by "@" mentions of their paths, with a
// space added where the label was glued to other text.
std::string expand(std::string_view text, const std::vector<ImageAttachment>& attachments);
// After "workspace/prompt/prepare" of expand(unexpanded): the prepared images
// take the labels back as aliases (one copy per label of a path pasted twice),
// and the prompt and display texts become `unexpanded`.
void collapse(server::images::PreparedPrompt& prepared, std::string_view unexpanded,
              const std::vector<ImageAttachment>& attachments);
// Bound labels of the composer text become mention spans.
void mark_known(chat_input::ChatInput& input);

class PastedImages {
public:
    // Binds a new label, numbered above `floor` and every earlier number.
    std::string register_image(std::string path, std::uint64_t floor);
    // Binds an existing label (replacing its binding); later numbers go above it.
    void remember(std::string label, std::string path);
    bool knows(std::string_view label) const;
    // Every bound label of `text` replaced by "@" and its quoted path.
    std::string with_paths(std::string_view text) const;
    // `attachments` plus one file attachment per bound label present in `text`
    // that no attachment names as its alias yet.
    std::vector<ImageAttachment> attach(std::string_view text, std::vector<ImageAttachment> attachments) const;

    const std::deque<std::pair<std::string, std::string>>& entries() const { return entries_; }
    std::uint64_t next() const { return next_; }

private:
    void bind(std::string label, std::string path);

    std::deque<std::pair<std::string, std::string>> entries_;  // (label, path), oldest first
    std::uint64_t next_ = 0;
};

}  // namespace qarv::image_placeholders
