// Inline (Base64) images of user messages get a path on demand: their bytes
// are written to a new private file in TMPDIR (else /tmp), which a viewer can
// open and a reloaded message can attach again.
//
//   inline_images::target(entry_id, n)      // the link target "{id}#{n}"
//   inline_images::open(app, target);       // a click on an inline image's link
//   inline_images::inline_file(data, mime)  // the written file's path, or the error
//   inline_images::restore_placeholders(composer, text, attachments);  // labels bound again
//
// Files are "qarv-image-" + 6 random letters or digits + "." + the extension,
// created exclusively with mode 0600 (a name taken already is never reused)
// and left in place afterwards, since a viewer may open them late.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "server/images.hpp"
#include "server/json.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::chat_input {
struct ChatInput;
}

namespace qarv::inline_images {

using server::images::ImageAttachment;

inline constexpr std::size_t kMaxNameTries = 100;

// The link target of the n-th image (from 0) of an entry: "{id}#{n}".
inline std::string target(std::string_view entry_id, std::size_t n) {
    std::string out(entry_id);
    out += '#';
    out += std::to_string(n);
    return out;
}

// The image items of a stored entry's "content" that read as attachments.
std::vector<ImageAttachment> attachments(const server::json::Json& entry);

void open(app::App& app, std::string_view target);
// The entry is looked up in the transcript on screen (the viewed subagent's,
// else the main one).
std::optional<std::string> materialize(app::App& app, std::string_view target);

// Standard padded Base64, checked strictly (alphabet, padding, length).
std::optional<std::string> decode_base64(std::string_view data);
// gif, jpg, webp, else png.
std::string_view extension_for(std::string_view mime_type);

// How the private file is made; the defaults are getrandom(2) and write(2).
struct Io {
    std::function<void(unsigned char*, std::size_t)> random;
    std::function<long(int, const char*, std::size_t)> write;
    std::optional<std::string> dir;  // else TMPDIR, else /tmp
};

tl::expected<std::string, std::string> inline_file(std::string_view data, std::string_view mime_type,
                                                   const Io& io = {});
tl::expected<std::string, std::string> write_private(std::string_view bytes, std::string_view extension,
                                                     const Io& io = {});

void restore_placeholders(chat_input::ChatInput& input, std::string_view text,
                          const std::vector<ImageAttachment>& attachments);
void rebind(chat_input::ChatInput& input, const std::string& label, const ImageAttachment& attachment);

}  // namespace qarv::inline_images
