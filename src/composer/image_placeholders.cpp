/*
 * Labels in a text are turned into "@" path mentions here, and a prepared prompt gets its labels
 * back afterwards. collapse needs the same text and attachments that expand was given, because it
 * runs expand again to learn whether a label was replaced. PastedImages does its own replacement
 * from a bounded list of label and path pairs, which register_image and remember fill and attach
 * turns into file attachments.
 */
#include "composer/image_placeholders.hpp"

#include <algorithm>
#include <limits>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "composer/chat_input.hpp"
#include "composer/paste_path.hpp"
#include "transcript/image_labels.hpp"

namespace qarv::image_placeholders {

namespace {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The pointer refers into the attachment itself, so it must not outlive it; a source that is not a
// file gives null.
const std::string* file_path(const ImageAttachment& a) {
    const auto* f = std::get_if<server::images::ImageSource::File>(&a.source.value);
    return f ? &f->path : nullptr;
}

}  // namespace

std::string mime_type(std::string_view path) {
    // The extension is not looked at when the path is invalid UTF-8, so such a ".jpg" still gives
    // image/png.
    if (!utf8::is_valid(path)) return "image/png";
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".gif" is png, while "a.b.GIF" is gif.
    if (dot == std::string_view::npos || dot == 0) return "image/png";
    const std::string ext = lower_ascii(name.substr(dot + 1));
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    return "image/png";
}

std::string expand(std::string_view text, const std::vector<ImageAttachment>& attachments) {
    // One scan of the original text: a path that itself holds label text is
    // never taken for a label.
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (const auto& l : image_labels::labels_in(text)) {
        if (l.start < at) continue;
        // The first attachment with the label as alias wins. Checking file_path here guarantees
        // the dereference below has a path.
        auto it = std::find_if(attachments.begin(), attachments.end(), [&](const ImageAttachment& a) {
            return file_path(a) && image_labels::is_placeholder(a.alias) && a.alias == l.text;
        });
        // `at` stays put, so an unmatched label is copied unchanged along with the text around it.
        if (it == attachments.end()) continue;
        out.append(text.substr(at, l.start - at));
        // "see[Image #1]now" becomes "see @/tmp/a.png now". Between two adjacent labels only one
        // space appears, since the one added after the first is found here.
        if (!out.empty() && text::trailing_space_len(out) == 0) out += ' ';
        out += paste_path::image_path_mention(*file_path(*it));
        at = l.end;
        if (at < text.size() && text::leading_space_len(text.substr(at)) == 0) out += ' ';
    }
    out.append(text.substr(at));
    return out;
}

void collapse(server::images::PreparedPrompt& prepared, std::string_view unexpanded,
              const std::vector<ImageAttachment>& attachments) {
    // When no label was replaced, the prepared texts and aliases stay exactly as they came.
    if (expand(unexpanded, attachments) == unexpanded) return;
    std::vector<std::pair<std::string, ImageAttachment>> matched;
    for (const auto& local : attachments) {
        const std::string* path = file_path(local);
        if (!path || !image_labels::is_placeholder(local.alias)) continue;
        // Prepared images are recognised by an alias equal to the path. Once renamed, an image no
        // longer matches, which is why `matched` remembers it.
        auto it = std::find_if(prepared.images.begin(), prepared.images.end(),
                               [&](const ImageAttachment& img) { return img.alias == *path; });
        if (it != prepared.images.end()) {
            it->alias = local.alias;
            matched.emplace_back(*path, *it);
            continue;
        }
        // With labels #1 and #2 on one path and a single prepared image, #1 renames the image and
        // #2 gets a copy of it.
        auto earlier = std::find_if(matched.begin(), matched.end(), [&](const auto& m) { return m.first == *path; });
        if (earlier != matched.end()) {
            ImageAttachment copy = earlier->second;
            copy.alias = local.alias;
            prepared.images.push_back(std::move(copy));
        }
    }
    prepared.prompt_text = std::string(unexpanded);
    prepared.display_text = std::string(unexpanded);
}

// Bindings must be in place before this runs; a label the store does not know stays plain text.
void mark_known(chat_input::ChatInput& input) {
    for (const auto& l : image_labels::labels_in(input.text))
        if (input.images.knows(l.text)) input.add_mention(l.start, l.end);
}

std::string PastedImages::register_image(std::string path, std::uint64_t floor) {
    const std::uint64_t base = std::max(next_, floor);
    // With next_ 2 and floor 5 the label is number 6. At the largest 64-bit value the counter
    // stays there instead of wrapping to 0.
    next_ = base == std::numeric_limits<std::uint64_t>::max() ? base : base + 1;
    std::string label = "[Image #" + std::to_string(next_) + "]";
    bind(label, std::move(path));
    return label;
}

void PastedImages::remember(std::string label, std::string path) {
    next_ = std::max(next_, image_labels::highest_number(label));
    // Dropping the old pair keeps one path per label and moves the label to the newest end, so it
    // is evicted last.
    std::erase_if(entries_, [&](const auto& e) { return e.first == label; });
    bind(std::move(label), std::move(path));
}

bool PastedImages::knows(std::string_view label) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == label; });
}

std::string PastedImages::with_paths(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (const auto& l : image_labels::labels_in(text)) {
        if (l.start < at) continue;
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == l.text; });
        if (it == entries_.end()) continue;
        out.append(text.substr(at, l.start - at));
        // Unlike expand, no spaces are added around the mention.
        out += paste_path::image_path_mention(it->second);
        at = l.end;
    }
    out.append(text.substr(at));
    return out;
}

std::vector<ImageAttachment> PastedImages::attach(std::string_view text, std::vector<ImageAttachment> attachments) const {
    for (const auto& [label, path] : entries_) {
        // The closing bracket is part of the label, so "[Image #1]" is not found inside "[Image
        // #12]". Additions follow binding order, not their order in the text.
        if (text.find(label) == std::string_view::npos) continue;
        const bool named = std::any_of(attachments.begin(), attachments.end(),
                                       [&](const ImageAttachment& a) { return a.alias == label; });
        if (named) continue;
        ImageAttachment a;
        a.source.value = server::images::ImageSource::File{path};
        a.alias = label;
        a.mime_type = mime_type(path);
        attachments.push_back(std::move(a));
    }
    return attachments;
}

void PastedImages::bind(std::string label, std::string path) {
    entries_.emplace_back(std::move(label), std::move(path));
    // Beyond kMaxBindings the oldest pair goes; its label may still stand in a text but is then
    // unknown.
    if (entries_.size() > kMaxBindings) entries_.pop_front();
}

}  // namespace qarv::image_placeholders
