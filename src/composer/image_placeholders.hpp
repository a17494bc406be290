// The composer's image labels "[Image #{}]" in a text. Finding them is not
// built yet: labels_in reports none.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <string_view>
#include <vector>

namespace qarv::image_placeholders {

// The label texts in text order.
inline std::vector<std::string> labels_in(std::string_view /*text*/) { return {}; }

}  // namespace qarv::image_placeholders

// ---- Labels around prompt preparation (used by the message queue) -----------
#include "composer/paste_path.hpp"
#include "server/images.hpp"

namespace qarv::image_placeholders {

// The shape of an image label: "[Image #" at the start, "]" at the end.
inline bool is_placeholder(std::string_view alias) {
    return alias.size() > 8 && alias.substr(0, 8) == "[Image #" && alias.back() == ']';
}

namespace detail {
inline bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
inline const std::string* file_path(const server::images::ImageAttachment& a) {
    const auto* file = std::get_if<server::images::ImageSource::File>(&a.source.value);
    return file ? &file->path : nullptr;
}
}  // namespace detail

// Every label of a file attachment replaced by "@" and its path, with a space
// put on a side where the neighbouring character is not white space.
inline std::string expand(std::string_view text, const std::vector<server::images::ImageAttachment>& attachments) {
    std::string current(text);
    for (const auto& image : attachments) {
        const std::string* path = detail::file_path(image);
        if (!path || !is_placeholder(image.alias)) continue;
        const std::string mention = paste_path::image_path_mention(*path);
        std::string out;
        std::size_t from = 0;
        for (std::size_t at = current.find(image.alias); at != std::string::npos;
             at = current.find(image.alias, from)) {
            out.append(current, from, at - from);
            if (!out.empty() && !detail::is_space_byte(out.back())) out.push_back(' ');
            out += mention;
            const std::size_t after = at + image.alias.size();
            if (after < current.size() && !detail::is_space_byte(current[after])) out.push_back(' ');
            from = after;
        }
        out.append(current, from, std::string::npos);
        current = std::move(out);
    }
    return current;
}

// Puts the labels back after preparation: the prepared image named by a
// labelled file's path takes the label as its alias (a second label of the same
// file gets a copy), and the prompt's texts become the unexpanded text.
inline void collapse(server::images::PreparedPrompt& prepared, std::string_view text,
                     const std::vector<server::images::ImageAttachment>& attachments) {
    std::vector<std::pair<std::string, server::images::ImageAttachment>> matched;  // path, prepared image
    for (const auto& image : attachments) {
        const std::string* path = detail::file_path(image);
        if (!path || !is_placeholder(image.alias)) continue;
        bool done = false;
        for (auto& p : prepared.images) {
            if (p.alias == *path) {
                p.alias = image.alias;
                matched.emplace_back(*path, p);
                done = true;
                break;
            }
        }
        if (done) continue;
        for (const auto& [mpath, mimage] : matched) {
            if (mpath != *path) continue;
            auto copy = mimage;
            copy.alias = image.alias;
            prepared.images.push_back(std::move(copy));
            break;
        }
    }
    prepared.display_text = std::string(text);
    prepared.prompt_text = std::string(text);
}

}  // namespace qarv::image_placeholders
