/*
 * Turns a settings reply into plain records and JSON values into one-line display text. The parse
 * function walks the reply's "fields" and hands each element to field, which reads every key
 * separately, so a missing or mistyped key leaves that member at its default without losing the
 * record. For display, labeled tries the record's own labels first and falls back to format_value,
 * which goes by the JSON type alone. Nothing is remembered between calls.
 */
#include "config/config_fields.hpp"

#include <fmt/format.h>

namespace qarv::config_fields {

namespace {

// An absent key and a value of another type both give an empty string, so callers can't tell
// either from a real empty string.
std::string string_member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::vector<std::string> strings_of(const Json& array) {
    std::vector<std::string> out;
    if (!array.is_array()) return out;
    for (const auto& e : array)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

// Whether an element of "layerValues" is an object whose "layer" is `name`.
bool is_layer(const Json& element, std::string_view name) {
    if (!element.is_object()) return false;
    auto it = element.find("layer");
    return it != element.end() && it->is_string() && it->get_ref<const std::string&>() == name;
}

}  // namespace

std::string ConfigField::labeled(const Json& v) const {
    if (v.is_string()) {
        // Labels are keyed by text and looked up for strings only: a number 1 isn't matched by a
        // label under "1".
        if (auto it = value_labels.find(v.get_ref<const std::string&>()); it != value_labels.end()) return it->second;
    }
    return format_value(v);
}

ConfigField field(const Json& element) {
    ConfigField f;
    if (!element.is_object()) return f;
    f.name = string_member(element, "name");
    f.path = string_member(element, "path");
    f.kind = string_member(element, "kind");
    if (auto it = element.find("enumChoices"); it != element.end()) f.enum_choices = strings_of(*it);
    f.description = string_member(element, "description");
    if (auto it = element.find("layerValues"); it != element.end() && it->is_array()) {
        const Json& layers = *it;
        // Entries without a string "layer" are dropped, but a named layer without "value" is kept
        // with null, so the layer still shows up in the list.
        for (const auto& e : layers) {
            if (!e.is_object()) continue;
            auto layer = e.find("layer");
            if (layer == e.end() || !layer->is_string()) continue;
            auto value = e.find("value");
            f.layer_values.emplace_back(layer->get<std::string>(), value == e.end() ? Json(nullptr) : *value);
        }
        // This looks at the first element of the raw array, not of layer_values, so an entry
        // skipped above still counts as the first. An empty list leaves the setting editable.
        f.editable = layers.empty() || !is_layer(layers.front(), "admin");
        // The layers "user", "default" give true; a list holding only "default" leaves it false.
        for (const auto& e : layers)
            if (!is_layer(e, "default")) f.overridden = true;
    }
    if (auto it = element.find("value"); it != element.end()) f.value = *it;
    if (auto it = element.find("valueLabels"); it != element.end() && it->is_object()) {
        for (const auto& [key, label] : it->items())
            if (label.is_string()) f.value_labels[key] = label.get<std::string>();
    }
    if (auto it = element.find("popular"); it != element.end() && it->is_boolean()) f.popular = it->get<bool>();
    return f;
}

Loaded parse(const Json& reply) {
    Loaded out;
    if (!reply.is_object()) return out;
    auto fields = reply.find("fields");
    if (fields == reply.end() || !fields->is_array()) return out;
    out.fields.reserve(fields->size());
    // A non-object element still adds a record, so positions in out.fields match those in the
    // reply's array.
    for (const auto& e : *fields) out.fields.push_back(field(e));
    if (auto targets = reply.find("targets"); targets != reply.end()) out.targets = strings_of(*targets);
    return out;
}

std::string format_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "\u2014";
        case Json::value_t::boolean:
            return value.get<bool>() ? "True" : "False";
        case Json::value_t::string: {
            const auto& s = value.get_ref<const std::string&>();
            // An empty string is shown as two quotes so that it doesn't look like a missing value.
            return s.empty() ? std::string("\"\"") : s;
        }
        case Json::value_t::array: {
            const auto n = value.size();
            return fmt::format("[{} {}]", n, n == 1 ? "item" : "items");
        }
        case Json::value_t::object: {
            const auto n = value.size();
            // Doubled braces are fmt's escape for literal ones, so an object with three members
            // gives "{3 entries}".
            return fmt::format("{{{} {}}}", n, n == 1 ? "entry" : "entries");
        }
        // Numbers of every kind end up here, as they have no case of their own.
        default:
            return server::json::to_compact(value);
    }
}

}  // namespace qarv::config_fields
