// A history entry and patch operations as one JSON array, [entry, op, op, ...]
// (any other value: the operations, on a small fixed entry). Each operation,
// applied alone, either leaves the entry exactly as it was or does what it
// says and nothing else: the value at its path is the value given (add,
// replace) or the old one extended (append), and putting the old value back
// gives the entry as it was; a remove takes out that one member and keeps the
// others with their values.
#include <cstdint>
#include <string>
#include <vector>

#include "server/json.hpp"
#include "server/json_pointer.hpp"
#include "support.hpp"
#include "transcript/patch.hpp"

namespace {

using qarv::fuzz::require;
using qarv::transcript::patch::Json;
namespace patch = qarv::transcript::patch;

// The pointer naming the first `count` segments.
std::string patch_fuzz_pointer(const std::vector<std::string>& segments, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += '/';
        out += qarv::server::json::escape_pointer_segment(segments[i]);
    }
    return out;
}

// Puts `old` (none: the member was missing) back at the path's last segment.
void patch_fuzz_restore(Json& doc, const std::vector<std::string>& segments, const Json* old) {
    Json* parent = patch::pointer_mut(doc, patch_fuzz_pointer(segments, segments.size() - 1));
    require(parent != nullptr);
    const std::string& last = segments.back();
    if (parent->is_object()) {
        if (old) {
            (*parent)[last] = *old;
        } else {
            parent->erase(last);
        }
    } else {
        Json* slot = patch::pointer_mut(doc, patch_fuzz_pointer(segments, segments.size()));
        require(slot != nullptr && old != nullptr);
        *slot = *old;
    }
}

void patch_fuzz_check_set(const Json& before, const Json& after, const std::string& path, const Json& value) {
    const auto segments = patch::split_pointer(path);
    if (segments.empty()) {
        require(after == value);
        return;
    }
    Json copy = after;
    const Json* now = patch::pointer_mut(copy, path);
    require(now != nullptr && *now == value);
    Json old_doc = before;
    patch_fuzz_restore(copy, segments, patch::pointer_mut(old_doc, path));
    require(copy == before);
}

void patch_fuzz_check_append(const Json& before, const Json& after, const std::string& path, const Json& value) {
    Json old_doc = before;
    const Json* old = patch::pointer_mut(old_doc, path);
    Json copy = after;
    const Json* now = patch::pointer_mut(copy, path);
    require(now != nullptr);
    Json expected;
    if (value.is_string() && (!old || old->is_null() || old->is_string())) {
        expected = (old && old->is_string() ? old->get<std::string>() : std::string()) + value.get<std::string>();
    } else {
        require(!old || old->is_null() || old->is_array());
        expected = old && old->is_array() ? *old : Json::array();
        expected.push_back(value);
    }
    require(*now == expected);
    const auto segments = patch::split_pointer(path);
    require(!segments.empty());
    patch_fuzz_restore(copy, segments, old);
    require(copy == before);
}

void patch_fuzz_check_remove(const Json& before, const Json& after, const std::string& path) {
    const auto segments = patch::split_pointer(path);
    require(!segments.empty());
    const std::string parent_path = patch_fuzz_pointer(segments, segments.size() - 1);
    Json old_doc = before;
    Json copy = after;
    const Json* old_parent = patch::pointer_mut(old_doc, parent_path);
    Json* new_parent = patch::pointer_mut(copy, parent_path);
    require(old_parent && new_parent && old_parent->is_object() && new_parent->is_object());
    const std::string& name = segments.back();
    require(old_parent->contains(name) && !new_parent->contains(name));
    require(new_parent->size() + 1 == old_parent->size());
    for (auto it = old_parent->begin(); it != old_parent->end(); ++it) {
        if (it.key() == name) continue;
        auto found = new_parent->find(it.key());
        require(found != new_parent->end() && *found == it.value());
    }
    *new_parent = *old_parent;
    require(copy == before);
}

void patch_fuzz_check(const Json& before, const Json& after, const Json& op) {
    if (after == before || !op.is_object()) return;
    const auto kind = op.find("op");
    const auto path = op.find("path");
    require(kind != op.end() && kind->is_string() && path != op.end() && path->is_string());
    const auto value_it = op.find("value");
    const Json value = value_it == op.end() ? Json(nullptr) : *value_it;
    const std::string& k = kind->get_ref<const std::string&>();
    const std::string& p = path->get_ref<const std::string&>();
    if (k == "add" || k == "replace") {
        patch_fuzz_check_set(before, after, p, value);
    } else if (k == "append") {
        patch_fuzz_check_append(before, after, p, value);
    } else {
        require(k == "remove");
        patch_fuzz_check_remove(before, after, p);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = qarv::server::json::parse(qarv::fuzz::text_of(data, size));
    if (!parsed) return 0;
    Json entry;
    Json ops = Json::array();
    if (parsed->is_array() && !parsed->empty()) {
        entry = (*parsed)[0];
        for (std::size_t i = 1; i < parsed->size(); ++i) ops.push_back((*parsed)[i]);
    } else {
        entry = Json::parse(R"({"id":"e1","state":{"outputText":"ab","detail":{"a":1,"b":[2]}},"content":[1]})");
        ops = *parsed;
    }
    Json whole = entry;
    patch::apply_json_patch(whole, ops);
    if (!ops.is_array()) {
        require(whole == entry);
        return 0;
    }
    // Operations one at a time: the same end as the whole patch.
    for (const Json& op : ops) {
        const Json before = entry;
        patch::apply_json_patch(entry, Json::array({op}));
        patch_fuzz_check(before, entry, op);
    }
    require(entry == whole);
    return 0;
}
