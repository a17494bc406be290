/*
 * Converts image attachments between three forms: the in-memory records, image blocks carrying a
 * URI, and JSON. Going out, a source becomes a "data:" URI or a percent-encoded "file:" URL;
 * coming back, from_session_block takes such a URI apart again, falling back to the raw URI text
 * as a path. The JSON decoders nest: a prepared prompt decodes its list of attachments, and each
 * attachment decodes its source. The escaping in file_url and the decoding in local_file_path have
 * to stay matched, or stored paths change on the way through a block.
 */
#include "server/images.hpp"

#include <climits>
#include <cstdlib>

#include "server/types.hpp"

namespace qarv::server::images {

namespace {

// Decides per byte, not per character, so each byte of a multi-byte UTF-8 sequence is escaped
// separately. '%' must be in the set: a file named "a%20b" is written as "a%2520b" and decodes
// back to its real name. '\\' is in it because local_file_path turns bare backslashes into
// slashes.
bool needs_escape(unsigned char c) {
    if (c < 0x20 || c >= 0x7F) return true;
    switch (c) {
        case ' ': case '"': case '#': case '%': case '/': case '<': case '>':
        case '?': case '\\': case '`': case '{': case '}':
            return true;
        default:
            return false;
    }
}

// Returns -1 for a character that is not a hex digit, which percent_decode uses to recognise a
// malformed escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Malformed or cut-off escapes are kept literally: "100%" and "%zz" come out unchanged, while
// "%41" gives "A". The result may hold arbitrary bytes, so the caller has to repair the UTF-8.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The percent-encoded spellings count as dots too, since segments are compared before they are
// decoded.
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequal(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || ascii_iequal(s, ".%2e") || ascii_iequal(s, "%2e.") || ascii_iequal(s, "%2e%2e");
}

// The decoded path of a "file:" URL without a host (or with "localhost"), or nothing.
std::optional<std::string> local_file_path(std::string_view uri) {
    // The scheme compares without regard to case, so "FILE:/a" is accepted. Text without a colon,
    // such as a plain path, gives nothing, and from_session_block then uses it as it stands.
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos || !ascii_iequal(uri.substr(0, colon), "file")) return std::nullopt;
    std::string_view rest = uri.substr(colon + 1);
    // Query and fragment are cut while the text is still encoded. A '?' or '#' belonging to a file
    // name arrives as %3F or %23 and so survives the cut.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path_part;
    for (char c : rest) path_part.push_back(c == '\\' ? '/' : c);
    std::string_view p = path_part;
    if (p.starts_with("//")) {
        p.remove_prefix(2);
        const auto slash = p.find('/');
        const std::string_view host = p.substr(0, slash);
        if (!host.empty() && !ascii_iequal(host, "localhost")) return std::nullopt;
        p = slash == std::string_view::npos ? std::string_view() : p.substr(slash);
    }
    // Segments with "." and ".." resolved, as URL parsing does.
    std::vector<std::string_view> segments;
    std::size_t start = p.starts_with('/') ? 1 : 0;
    // Set when the last segment was a dot segment, which stands for a directory and needs a
    // closing slash: "/a/b/.." becomes "/a/", not "/a".
    bool trailing_empty = false;
    while (start <= p.size()) {
        auto end = p.find('/', start);
        if (end == std::string_view::npos) end = p.size();
        const std::string_view seg = p.substr(start, end - start);
        const bool last = end == p.size();
        if (is_double_dot(seg)) {
            // A ".." at the root has nothing to remove and is ignored, so the path cannot climb
            // above "/".
            if (!segments.empty()) segments.pop_back();
            trailing_empty = last;
        } else if (is_single_dot(seg)) {
            trailing_empty = last;
        } else {
            segments.push_back(seg);
            trailing_empty = false;
        }
        start = end + 1;
    }
    std::string path;
    for (auto seg : segments) {
        path.push_back('/');
        path += seg;
    }
    // An empty path also becomes "/", as for "/..", where no segment is left.
    if (trailing_empty || path.empty()) path.push_back('/');
    // Decoding comes last so that an encoded slash does not split a segment during the resolution
    // above.
    return json::to_valid_utf8(percent_decode(path));
}

// The last normal component of a path, if there is one.
std::optional<std::string> file_name(std::string_view path) {
    std::string_view last;
    bool any = false;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view seg = path.substr(start, end - start);
        // A "." counts as a component only at the very start. "/a/b/." therefore yields "b", while
        // "." alone is remembered and then rejected below.
        const bool leading = start == 0;
        if (!seg.empty() && !(seg == "." && !leading)) {
            last = seg;
            any = true;
        }
        start = end + 1;
    }
    // A path ending in ".." names no file, so "a/.." gives nothing instead of falling back to "a".
    if (!any || last == "." || last == "..") return std::nullopt;
    return std::string(last);
}

}  // namespace

std::optional<std::string> file_url(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (!path.starts_with('/')) return std::nullopt;
    std::string url = "file://";
    std::size_t start = 1;
    bool any = false;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (!component.empty() && component != ".") {
            any = true;
            url.push_back('/');
            for (char ch : component) {
                const auto c = static_cast<unsigned char>(ch);
                if (needs_escape(c)) {
                    url.push_back('%');
                    url.push_back(kHex[c >> 4]);
                    url.push_back(kHex[c & 0xF]);
                } else {
                    url.push_back(ch);
                }
            }
        }
        start = end + 1;
    }
    if (!any) url.push_back('/');
    return url;
}

types::ContentBlock ImageAttachment::content_block() const {
    types::ContentBlock::Image image;
    if (const auto* data = std::get_if<ImageSource::Inline>(&source.value)) {
        image.uri = "data:" + mime_type + ";base64," + data->data;
    } else {
        const std::string& path = std::get<ImageSource::File>(source.value).path;
        std::string resolved = path;
        // With a null buffer realpath allocates the result, which has to be released with free. It
        // fails when the file does not exist, and the path as given is then used.
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            resolved = real;
            std::free(real);
        }
        // The qualified name is needed: inside the class, a bare file_url would find the member
        // function, which takes no argument.
        image.uri = images::file_url(resolved).value_or(path);
    }
    image.media_type = mime_type;
    image.alt_text = alias;
    return types::ContentBlock{std::move(image)};
}

// Works on the stored path without consulting the file system, so symbolic links stay unresolved
// here, unlike in content_block. Inline data gives nothing.
std::optional<std::string> ImageAttachment::file_url() const {
    const auto* file = std::get_if<ImageSource::File>(&source.value);
    if (!file) return std::nullopt;
    return images::file_url(file->path);
}

std::optional<ImageAttachment> ImageAttachment::from_session_block(const types::ContentBlock& block) {
    const auto* image = std::get_if<types::ContentBlock::Image>(&block.value);
    if (!image) return std::nullopt;
    const std::string_view uri = image->uri;
    if (uri.starts_with("data:")) {
        const std::string_view rest = uri.substr(5);
        const auto comma = rest.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        const std::string_view header = rest.substr(0, comma);
        std::string mime;
        // The block's own media type wins over the one in the URI header. Without it the header
        // must end in ";base64", whose 7 characters are cut off: "image/png;base64" leaves
        // "image/png".
        if (image->media_type) {
            mime = *image->media_type;
        } else if (header.ends_with(";base64")) {
            mime = header.substr(0, header.size() - 7);
        } else {
            return std::nullopt;
        }
        return ImageAttachment{{ImageSource::Inline{std::string(rest.substr(comma + 1))}},
                               image->alt_text.value_or("image"), std::move(mime)};
    }
    // A file URI carries no media type of its own, so a block without one cannot become an
    // attachment.
    if (!image->media_type) return std::nullopt;
    std::string path = local_file_path(uri).value_or(std::string(uri));
    std::string alias;
    // An empty alternative text is treated like a missing one here, and the file name takes its
    // place. The inline branch above keeps an empty text.
    if (image->alt_text && !image->alt_text->empty()) {
        alias = *image->alt_text;
    } else {
        alias = file_name(path).value_or("image");
    }
    return ImageAttachment{{ImageSource::File{std::move(path)}}, std::move(alias), *image->media_type};
}

PreparedPrompt PreparedPrompt::from_text(std::string text) {
    PreparedPrompt prompt;
    // The copy has to come before the move on the next line, which leaves text unspecified.
    prompt.display_text = text;
    prompt.prompt_text = std::move(text);
    return prompt;
}

PreparedPrompt PreparedPrompt::from_response(const Json& response, std::string_view raw_text) {
    if (const Json* prompt = json::member(response, "prompt")) {
        if (auto decoded = record::decode<PreparedPrompt>(*prompt)) return std::move(*decoded);
    }
    return from_text(std::string(raw_text));
}

std::vector<types::ContentBlock> PreparedPrompt::content_blocks(std::string_view text) const {
    std::vector<types::ContentBlock> blocks;
    blocks.reserve(images.size() + 1);
    // An empty prompt_text still counts as present and is sent; the parameter is used just when
    // the optional holds nothing.
    blocks.push_back(types::ContentBlock::text(prompt_text ? *prompt_text : std::string(text)));
    for (const auto& image : images) blocks.push_back(image.content_block());
    return blocks;
}

std::vector<ImageAttachment> deserialize_images(const Json& value) {
    std::vector<ImageAttachment> out;
    if (!value.is_array()) return out;
    for (const auto& item : value) {
        // A failed decode drops this one element and keeps the order of the rest.
        if (auto image = record::decode<ImageAttachment>(item)) out.push_back(std::move(*image));
    }
    return out;
}

// The keys and the two "kind" values must match what decode_record for ImageSource reads.
Json encode(const ImageSource& source) {
    Json out = Json::object();
    if (const auto* file = std::get_if<ImageSource::File>(&source.value)) {
        out["kind"] = "file";
        out["path"] = file->path;
    } else {
        out["kind"] = "inline";
        out["data"] = std::get<ImageSource::Inline>(source.value).data;
    }
    return out;
}

Json encode(const ImageAttachment& attachment) {
    Json out = Json::object();
    out["source"] = encode(attachment.source);
    out["alias"] = attachment.alias;
    out["mimeType"] = attachment.mime_type;
    return out;
}

record::Result<ImageSource> decode_record(record::Tag<ImageSource>, const Json& value) {
    auto tag = record::read_tag(value, "kind", "ImageSource");
    if (!tag) return tl::unexpected(std::move(tag.error()));
    // In the array form the tag takes the first place, so the reader has to start its positional
    // fields one element later.
    const std::size_t skip = value.is_array() ? 1 : 0;
    if (*tag == "file") {
        record::RecordReader r(value, "ImageSource::File", record::Positional::defaults, skip);
        ImageSource::File file{r.required<std::string>("path")};
        // finish gives the verdict on the fields read before it, so the value may be used only
        // after this check.
        auto done = r.finish(std::move(file));
        if (!done) return tl::unexpected(std::move(done.error()));
        return ImageSource{std::move(*done)};
    }
    if (*tag == "inline") {
        record::RecordReader r(value, "ImageSource::Inline", record::Positional::defaults, skip);
        ImageSource::Inline data{r.required<std::string>("data")};
        auto done = r.finish(std::move(data));
        if (!done) return tl::unexpected(std::move(done.error()));
        return ImageSource{std::move(*done)};
    }
    return tl::unexpected(record::unknown_variant(*tag, {"file", "inline"}));
}

record::Result<ImageAttachment> decode_record(record::Tag<ImageAttachment>, const Json& value) {
    record::RecordReader r(value, "ImageAttachment");
    ImageAttachment image;
    image.source = r.required<ImageSource>("source");
    image.alias = r.required<std::string>("alias");
    image.mime_type = r.required<std::string>("mimeType");
    return r.finish(std::move(image));
}

record::Result<PreparedPrompt> decode_record(record::Tag<PreparedPrompt>, const Json& value) {
    record::RecordReader r(value, "PreparedPrompt");
    PreparedPrompt prompt;
    prompt.display_text = r.defaulted<std::string>("displayText");
    prompt.prompt_text = r.optional<std::string>("promptText");
    // Read as raw JSON and decoded leniently, so a bad image does not make the whole prompt fail.
    // A missing member becomes null, which is not an array and yields an empty list.
    prompt.images = deserialize_images(r.defaulted<Json>("images", Json(nullptr)));
    prompt.mentions = r.optional<Json>("mentions");
    return r.finish(std::move(prompt));
}

}  // namespace qarv::server::images
