/*
 * Walks a JSON tree along a slash-separated path. at_pointer splits first and unescapes each piece
 * afterwards, so an escaped slash stays inside its segment; pointer_child then steps one level
 * down, and a failed step ends the walk with nullptr.
 */
#include "server/json_pointer.hpp"

#include <string>

namespace qarv::server::json {

namespace {

// One segment of a pointer with "~1" read as "/" and then "~0" as "~".
std::string pointer_segment(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A single pass keeps decoded text from being decoded again: "~01" gives "~1", not "/". A
        // "~" before any other character, or at the end, stays as it is.
        if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
            out += raw[i + 1] == '1' ? '/' : '~';
            ++i;
        } else {
            out += raw[i];
        }
    }
    return out;
}

const Json* pointer_child(const Json& value, const std::string& segment) {
    if (value.is_array()) {
        // Nineteen digits at most reach 9999999999999999999, which fits in 64 bits, so stoull
        // cannot throw. Leading zeros pass: "007" is index 7.
        if (segment.empty() || segment.size() > 19 ||
            segment.find_first_not_of("0123456789") != std::string::npos)
            return nullptr;
        const auto index = std::stoull(segment);
        return index < value.size() ? &value[index] : nullptr;
    }
    if (value.is_object()) {
        auto it = value.find(segment);
        return it == value.end() ? nullptr : &*it;
    }
    return nullptr;
}

}  // namespace

const Json* at_pointer(const Json& root, std::string_view pointer) {
    while (!pointer.empty() && pointer.front() == '/') pointer.remove_prefix(1);
    if (pointer.empty()) return &root;
    const Json* current = &root;
    for (;;) {
        const auto slash = pointer.find('/');
        current = pointer_child(*current, pointer_segment(pointer.substr(0, slash)));
        // After a trailing slash the last segment is empty: "/a/" asks for the member "" of a.
        if (current == nullptr || slash == std::string_view::npos) return current;
        pointer.remove_prefix(slash + 1);
    }
}

std::string escape_pointer_segment(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    for (const char c : segment) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace qarv::server::json
