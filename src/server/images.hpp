// Images travelling between the composer, the history and the app-server.
//
//   ImageSource            a file path or inline Base64 data ({"kind":"file","path"} or
//                          {"kind":"inline","data"})
//   ImageAttachment        source, alias and MIME type:
//     content_block()        the image block of a turn (file paths become file URLs)
//     from_session_block(b)  an attachment read back from an image block, if it is one
//     file_url()             the file URL of a file source as stored
//   PreparedPrompt         the result of "workspace/prompt/prepare":
//     from_response(result, raw_text), from_text(text), content_blocks(text)
//   deserialize_images(v)  the attachments of a JSON list; bad elements are skipped
//   file_url(path)         "file://" + the percent-encoded components of an absolute path
//   encode(...), record::decode<ImageAttachment>(v), record::decode<ImageSource>(v)
//
// Nothing here reports an error to its caller: what cannot be read is dropped or falls
// back as each function says.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "server/json.hpp"
#include "server/record.hpp"

namespace qarv::server::types {
struct ContentBlock;
}

namespace qarv::server::images {

using json::Json;

struct ImageSource {
    struct File {
        std::string path;  // as given, absolute or not
        bool operator==(const File&) const = default;
    };
    struct Inline {
        std::string data;  // Base64, without a "data:" prefix
        bool operator==(const Inline&) const = default;
    };
    std::variant<File, Inline> value;
    bool operator==(const ImageSource&) const = default;
};

struct ImageAttachment {
    ImageSource source;
    std::string alias;      // display name; the alternative text of the image block
    std::string mime_type;  // the media type of the image block

    // Inline: uri "data:{mime};base64,{data}". File: the file URL of the canonical path
    // (the path as given when it cannot be resolved), or the path text itself when it
    // is not absolute. Touches the file system for file sources.
    types::ContentBlock content_block() const;
    static std::optional<ImageAttachment> from_session_block(const types::ContentBlock& block);
    std::optional<std::string> file_url() const;
    bool operator==(const ImageAttachment&) const = default;
};

struct PreparedPrompt {
    std::string display_text;
    std::optional<std::string> prompt_text;
    std::vector<ImageAttachment> images;
    std::optional<Json> mentions;

    // The "prompt" member of the result, or from_text(raw_text) when it is missing or
    // does not decode.
    static PreparedPrompt from_response(const Json& response, std::string_view raw_text);
    static PreparedPrompt from_text(std::string text);
    // A text block (prompt_text, else `text`), then one image block per attachment.
    std::vector<types::ContentBlock> content_blocks(std::string_view text) const;
};

std::vector<ImageAttachment> deserialize_images(const Json& value);

// The file URL of an absolute path; nothing for a path that does not start with "/".
std::optional<std::string> file_url(std::string_view path);

Json encode(const ImageSource& source);
Json encode(const ImageAttachment& attachment);
record::Result<ImageSource> decode_record(record::Tag<ImageSource>, const Json& value);
record::Result<ImageAttachment> decode_record(record::Tag<ImageAttachment>, const Json& value);
record::Result<PreparedPrompt> decode_record(record::Tag<PreparedPrompt>, const Json& value);

}  // namespace qarv::server::images
