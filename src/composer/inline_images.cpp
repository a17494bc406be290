/*
 * Base64 image data gets a path here by being decoded into a new private temporary file. A clicked
 * link runs through open, materialize, inline_file and write_private, and the path then goes to
 * the viewer as a file URL. A reloaded message runs through restore_placeholders and rebind, which
 * bind the labels in its text to paths in the composer's image store. Written files are kept on
 * success, so using the same image twice makes two files.
 */
#include "composer/inline_images.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/base64.hpp"
#include "common/fd_io.hpp"
#include "common/utf8.hpp"
#include "composer/chat_input.hpp"
#include "composer/image_placeholders.hpp"
#include "transcript/image_labels.hpp"
#include "composer/paste_path.hpp"
#include "event_loop/app.hpp"
#include "observability/log.hpp"
#include "server/record.hpp"
#include "subagents/subagents.hpp"
#include "terminal/external_url.hpp"

namespace qarv::inline_images {

namespace {

constexpr std::string_view kTarget = "qarv_rs::inline_images";
constexpr std::string_view kNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLen = 6;

// getrandom may deliver fewer bytes than asked, hence the loop. A failure throws, and
// write_private turns that into an error result.
void system_random(unsigned char* out, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
        }
        out += got;
        n -= static_cast<std::size_t>(got);
    }
}

// Six letters or digits, each drawn without bias.
std::string random_suffix(const Io& io) {
    std::string out;
    while (out.size() < kSuffixLen) {
        unsigned char buf[16];
        if (io.random) {
            io.random(buf, sizeof buf);
        } else {
            system_random(buf, sizeof buf);
        }
        for (unsigned char b : buf) {
            // Values 0 to 247 give each of the 62 characters exactly four chances. Keeping 248 to
            // 255 would give the first eight a fifth: 250 % 62 is 2, another "C".
            if (b >= 248) continue;  // 248 = 4 * 62
            out += kNameChars[b % kNameChars.size()];
            // If rejected bytes leave fewer than six characters, the outer loop draws another
            // buffer.
            if (out.size() == kSuffixLen) break;
        }
    }
    return out;
}

std::string temp_dir(const Io& io) {
    if (io.dir) return *io.dir;
    const char* env = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return env && *env ? std::string(env) : std::string("/tmp");
}

bool write_all(int fd, std::string_view bytes, const Io& io) {
    const int err = io.write ? fd_io::write_all_with([&](const char* data, std::size_t size) { return io.write(fd, data, size); }, bytes)
                             : fd_io::write_all(fd, bytes);
    // kWroteNothing is mapped to EIO because write_private reads the reason from errno and passes
    // it to strerror.
    if (err != 0) errno = err == fd_io::kWroteNothing ? EIO : err;
    return err == 0;
}

}  // namespace

std::vector<ImageAttachment> attachments(const server::json::Json& entry) {
    std::vector<ImageAttachment> out;
    if (!entry.is_object()) return out;
    const auto content = entry.find("content");
    if (content == entry.end() || !content->is_array()) return out;
    for (const auto& item : *content) {
        if (!item.is_object()) continue;
        const auto type = item.find("type");
        if (type == item.end() || !type->is_string() || type->get_ref<const std::string&>() != "image") continue;
        const auto att = item.find("attachment");
        if (att == item.end()) continue;
        // An item that does not decode takes no index. With a text item followed by two readable
        // images, "#1" in a link target means the second image.
        if (auto decoded = server::record::decode<ImageAttachment>(*att)) out.push_back(std::move(*decoded));
    }
    return out;
}

// An empty result covers a malformed target, an unknown entry, an index out of range, an image
// that is not inline and a failed write alike.
std::optional<std::string> materialize(app::App& app, std::string_view target) {
    // Searching from the end lets the id itself hold "#": "a#b#2" is entry "a#b", image 2.
    const std::size_t hash = target.rfind('#');
    if (hash == std::string_view::npos) return std::nullopt;
    const std::string_view id = target.substr(0, hash);
    const std::string_view digits = target.substr(hash + 1);
    // Eighteen digits stay below 10^18, so stoull cannot overflow and throw. The digit test also
    // keeps out the signs and spaces stoull would accept.
    if (digits.empty() || digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::size_t index = std::stoull(std::string(digits));
    const auto& transcript = subagents::view::active_transcript(app);
    // The images are copied out of the callback, so nothing here refers to the entry afterwards.
    const auto images = transcript.with_entry_raw(
        id, [](const server::json::Json* entry) { return entry ? attachments(*entry) : std::vector<ImageAttachment>(); });
    if (index >= images.size()) return std::nullopt;
    const auto* data = std::get_if<server::images::ImageSource::Inline>(&images[index].source.value);
    if (!data) return std::nullopt;
    auto path = inline_file(data->data, images[index].mime_type);
    if (!path) return std::nullopt;
    return std::move(*path);
}

void open(app::App& app, std::string_view target) {
    auto path = materialize(app, target);
    if (!path) {
        observability::log(observability::Level::Warn, kTarget, "inline image is no longer in the transcript",
                           {{"target", std::string(target)}});
        return;
    }
    // A relative TMPDIR leads to a relative path, for which no file URL can be made.
    auto url = server::images::file_url(*path);
    if (!url) {
        observability::log(observability::Level::Warn, kTarget, "inline image path is not absolute",
                           {{"path", *path}});
        return;
    }
    external_url::open_file(*url);
}

std::optional<std::string> decode_base64(std::string_view data) { return base64::decode(data); }

std::string_view extension_for(std::string_view mime_type) {
    if (mime_type == "image/gif") return "gif";
    if (mime_type == "image/jpeg") return "jpg";
    if (mime_type == "image/webp") return "webp";
    return "png";
}

// The MIME type only picks the extension; the decoded bytes are not compared with it.
tl::expected<std::string, std::string> inline_file(std::string_view data, std::string_view mime_type, const Io& io) {
    auto bytes = decode_base64(data);
    if (!bytes) return tl::unexpected(std::string("image data is not valid Base64"));
    return write_private(*bytes, extension_for(mime_type), io);
}

tl::expected<std::string, std::string> write_private(std::string_view bytes, std::string_view extension,
                                                     const Io& io) {
    std::string dir = temp_dir(io);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // Only a taken name is worth another random suffix; other open errors would hit the next name
    // too and return at once.
    for (std::size_t attempt = 0; attempt < kMaxNameTries; ++attempt) {
        std::string path;
        try {
            path = dir + "/qarv-image-" + random_suffix(io) + "." + std::string(extension);
        } catch (const std::exception& e) {
            return tl::unexpected(std::string(e.what()));
        }
        // O_EXCL makes creation fail on an existing name, even a symbolic link, so the bytes never
        // land in someone else's file. The mode applies from creation on, and O_CLOEXEC keeps the
        // descriptor from programs started later.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return tl::unexpected(path + ": " + std::strerror(errno));
        }
        const bool written = write_all(fd, bytes, io);
        // Saved before close, which can overwrite errno.
        const int write_errno = errno;
        // The descriptor is closed after a failed write too. close can report a delayed write
        // error, so its failure counts as a failed file.
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            // The first failure is the one reported, and it is read before unlink can change
            // errno. The unlink keeps a partial image from staying behind.
            const int err = !written ? write_errno : errno;
            ::unlink(path.c_str());
            return tl::unexpected(path + ": " + std::strerror(err));
        }
        return path;
    }
    return tl::unexpected(std::string("no free name for a private image file in ") + dir);
}

void rebind(chat_input::ChatInput& c, const std::string& label, const ImageAttachment& attachment) {
    std::string path;
    if (const auto* data = std::get_if<server::images::ImageSource::Inline>(&attachment.source.value)) {
        auto written = inline_file(data->data, attachment.mime_type);
        // On failure the store is not touched, so a binding the label already had remains.
        if (!written) return;
        path = std::move(*written);
    } else {
        path = std::get<server::images::ImageSource::File>(attachment.source.value).path;
    }
    c.images.remember(label, utf8::to_valid(path));
}

// Labels are matched by alias first, then the leftovers by position. If the text holds #1 and #2
// and the attachments are named "x" and #2, then #2 matches by alias and #1 takes "x".
void restore_placeholders(chat_input::ChatInput& c, std::string_view text,
                          const std::vector<ImageAttachment>& atts) {
    // Each label is listed once, so a repeated label does not write its image twice.
    std::vector<std::string> labels;
    for (const auto& l : image_labels::labels_in(text))
        if (std::find(labels.begin(), labels.end(), l.text) == labels.end()) labels.emplace_back(l.text);
    const auto mentioned = paste_path::image_mentions_in(text);
    // Holds pointers into `atts`, which stays unchanged during the call.
    std::vector<const ImageAttachment*> unclaimed;
    for (const auto& a : atts) {
        const bool is_label = std::find(labels.begin(), labels.end(), a.alias) != labels.end();
        const bool is_mention = std::find(mentioned.begin(), mentioned.end(), a.alias) != mentioned.end();
        if (!is_label && !is_mention) unclaimed.push_back(&a);
    }
    std::vector<std::string> unmatched;
    for (const auto& label : labels) {
        auto it = std::find_if(atts.begin(), atts.end(), [&](const ImageAttachment& a) { return a.alias == label; });
        if (it != atts.end()) {
            rebind(c, label, *it);
        } else {
            unmatched.push_back(label);
        }
    }
    // Pairing by order makes sense only when the counts agree; otherwise the leftover labels stay
    // unbound.
    if (unmatched.size() == unclaimed.size())
        for (std::size_t i = 0; i < unmatched.size(); ++i) rebind(c, unmatched[i], *unclaimed[i]);
    // Comes last because it marks only labels already bound. It scans the composer's own text,
    // which must be loaded before this call.
    image_placeholders::mark_known(c);
}

}  // namespace qarv::inline_images
