/*
 * Edits a JSON tree in place from a list of operations. apply_json_patch reads each operation's
 * kind and path and passes them to set_value, append_value or remove_member, which find the target
 * or its parent by walking the path's segments. A step that fails gives nullptr; set_value and
 * remove_member then leave the tree alone, while append_value may still start a missing last
 * member. appended_text reads the same operations but only gathers their text.
 */
#include "transcript/patch.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

namespace qarv::transcript::patch {
namespace {

// Works in two passes over the segment: "~0~1x" becomes "~0/x" and then "~/x". A '~' at the end or
// before any other character is kept as it stands.
std::string unescape(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    // "~1" first, then "~0", so "~01" stays "~1".
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] == '~' && i + 1 < segment.size() && segment[i + 1] == '1') {
            out += '/';
            ++i;
        } else {
            out += segment[i];
        }
    }
    std::string result;
    result.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '~' && i + 1 < out.size() && out[i + 1] == '0') {
            result += '~';
            ++i;
        } else {
            result += out[i];
        }
    }
    return result;
}

// Reads a decimal array index. One leading '+' is dropped and leading zeros pass, so "+2" and "02"
// both give 2. An empty text, "-", "-1", "2x" and numbers beyond 64 bits give nothing, so "-"
// cannot be used to name the place after the last element.
std::optional<std::size_t> parse_index(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return static_cast<std::size_t>(v);
}

// One step of a walk: the child named by `segment`, or nullptr.
Json* child(Json& value, const std::string& segment) {
    if (value.is_array()) {
        auto index = parse_index(segment);
        if (!index || *index >= value.size()) return nullptr;
        return &value[*index];
    }
    if (value.is_object()) {
        auto it = value.find(segment);
        return it == value.end() ? nullptr : &*it;
    }
    return nullptr;
}

// Follows the first `count` segments. A count of 0 gives the root; size() - 1 gives the parent of
// the last segment, which requires a non-empty list.
Json* walk(Json& root, const std::vector<std::string>& segments, std::size_t count) {
    Json* current = &root;
    for (std::size_t i = 0; i < count && current; ++i) current = child(*current, segments[i]);
    return current;
}

const std::string* text_member(const Json& op, const char* name) {
    auto it = op.find(name);
    if (it == op.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// A missing "value" counts as null: "add" then writes null, and "append" pushes null onto an array
// but leaves a text unchanged.
Json value_of(const Json& op) {
    auto it = op.find("value");
    return it == op.end() ? Json(nullptr) : *it;
}

void set_value(Json& root, const std::string& path, Json value) {
    auto segments = split_pointer(path);
    // An empty path has no segments and replaces the whole tree. "/" is different: it gives one
    // empty segment and so names the member "".
    if (segments.empty()) {
        root = std::move(value);
        return;
    }
    Json* parent = walk(root, segments, segments.size() - 1);
    if (!parent) return;
    const std::string& last = segments.back();
    // An object takes a new or an existing member, an array only an existing index: with three
    // elements, "/list/3" is skipped and does not grow the list.
    if (parent->is_object()) {
        (*parent)[last] = std::move(value);
    } else if (Json* slot = parent->is_array() ? child(*parent, last) : nullptr) {
        *slot = std::move(value);
    }
}

void append_value(Json& root, const std::string& path, const Json& value) {
    auto segments = split_pointer(path);
    Json* target = walk(root, segments, segments.size());
    if (!target) {
        // Only a missing member of an existing object can be started.
        if (segments.empty()) return;
        Json* parent = walk(root, segments, segments.size() - 1);
        if (!parent || !parent->is_object()) return;
        // operator[] adds the member as null, which the next step turns into an empty text or
        // array.
        target = &(*parent)[segments.back()];
    }
    if (target->is_null()) *target = value.is_string() ? Json("") : Json::array();
    // An array takes the value as one element and does not splice it: appending [2, 3] to [1]
    // gives [1, [2, 3]]. A non-text value for a text, or a target of another type, changes
    // nothing.
    if (target->is_string() && value.is_string()) {
        target->get_ref<std::string&>() += value.get_ref<const std::string&>();
    } else if (target->is_array()) {
        target->push_back(value);
    }
}

// For "/a/b" the parent path is "/a" and the name "b"; "/b" has no inner slash, so the root is the
// parent. Array parents are refused, so list elements cannot be removed this way.
void remove_member(Json& root, std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    auto slash = path.rfind('/');
    std::string parent_path = slash == std::string_view::npos ? "" : "/" + std::string(path.substr(0, slash));
    std::string name = unescape(slash == std::string_view::npos ? path : path.substr(slash + 1));
    Json* parent = slash == std::string_view::npos ? &root : pointer_mut(root, parent_path);
    if (!parent || !parent->is_object()) return;
    auto it = parent->find(name);
    if (it == parent->end()) return;
    // The last member takes the freed place.
    std::size_t index = static_cast<std::size_t>(std::distance(parent->begin(), it));
    std::size_t last = parent->size() - 1;
    if (index == last) {
        parent->erase(it);
        return;
    }
    // Removing b from a, b, c, d gives a, d, c: d is moved out at b's place and its old place is
    // skipped, so the moved-from value is never read.
    Json rebuilt = Json::object();
    std::size_t i = 0;
    auto last_it = std::prev(parent->end());
    for (auto m = parent->begin(); m != parent->end(); ++m, ++i) {
        if (i == index)
            rebuilt[last_it.key()] = std::move(last_it.value());
        else if (i != last)
            rebuilt[m.key()] = std::move(m.value());
    }
    *parent = std::move(rebuilt);
}

}  // namespace

std::vector<std::string> split_pointer(std::string_view pointer) {
    std::vector<std::string> segments;
    if (pointer.empty()) return segments;
    while (!pointer.empty() && pointer.front() == '/') pointer.remove_prefix(1);
    // Splitting comes before unescaping, so a "~1" inside a segment does not divide it. Inner and
    // trailing slashes do count: "/a//b" gives "a", "", "b".
    for (;;) {
        auto slash = pointer.find('/');
        segments.push_back(unescape(pointer.substr(0, slash)));
        if (slash == std::string_view::npos) break;
        pointer.remove_prefix(slash + 1);
    }
    return segments;
}

Json* pointer_mut(Json& root, std::string_view pointer) {
    auto segments = split_pointer(pointer);
    return walk(root, segments, segments.size());
}

// Operations run on the tree as the earlier ones left it, and nothing is rolled back when a later
// one is skipped.
void apply_json_patch(Json& target, const Json& ops) {
    if (!ops.is_array()) return;
    for (const Json& op : ops) {
        if (!op.is_object()) continue;
        const std::string* kind = text_member(op, "op");
        const std::string* path = text_member(op, "path");
        if (!kind || !path) continue;
        if (*kind == "add" || *kind == "replace") {
            set_value(target, *path, value_of(op));
        } else if (*kind == "append") {
            append_value(target, *path, value_of(op));
        } else if (*kind == "remove") {
            remove_member(target, *path);
        }
    }
}

std::string appended_text(const Json& ops, std::string_view path) {
    std::string out;
    if (!ops.is_array()) return out;
    for (const Json& op : ops) {
        if (!op.is_object()) continue;
        const std::string* kind = text_member(op, "op");
        const std::string* p = text_member(op, "path");
        // Paths are compared as written: "a/b" does not match "/a/b", although both resolve to the
        // same value when applied.
        if (!kind || !p || *kind != "append" || *p != path) continue;
        auto it = op.find("value");
        if (it != op.end() && it->is_string()) out += it->get_ref<const std::string&>();
    }
    return out;
}

}  // namespace qarv::transcript::patch
