// The settings the app-server describes ("config/fields/read"): one record per
// setting with the value each configuration layer supplies, and the layers the
// front end may write. The front end has no schema of its own; every key of
// the reply is optional and read leniently.
//
//   config_fields::Loaded loaded = config_fields::parse(reply);
//   loaded.fields[0].display_value();     // "True", "[2 items]", "—", ...
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "server/json.hpp"

namespace qarv::config_fields {

using server::json::Json;

// One setting.
struct ConfigField {
    std::string name;
    std::string path;  // the JSON Pointer written by `config/write`
    std::string kind;  // "bool", "enum", "int", "float", "list", "complex", or anything else
    std::vector<std::string> enum_choices;
    std::string description;
    // (layer name, value) in the reply's order; the first supplies the effective value.
    std::vector<std::pair<std::string, Json>> layer_values;
    Json value;
    std::map<std::string, std::string> value_labels;  // display label per value text
    bool popular = false;
    bool editable = true;     // false when the administrator's layer comes first
    bool overridden = false;  // some layer other than the defaults supplies a value

    // The display text of `value`: its label when it is a labelled string.
    std::string display_value() const { return labeled(value); }
    // The same rule for any value.
    std::string labeled(const Json& v) const;

    bool operator==(const ConfigField&) const = default;
};

// One read: the settings in the reply's order and the writable layer names.
struct Loaded {
    std::vector<ConfigField> fields;
    std::vector<std::string> targets;
};

// Both lists empty unless the reply is an object whose "fields" is an array.
Loaded parse(const Json& reply);
// One element of "fields"; a non-object gives an empty, editable record.
ConfigField field(const Json& element);
// One line for a value: "—" for null, "True"/"False", the number as JSON
// writes it, the string itself ("\"\"" when empty), "[n items]", "{n entries}".
std::string format_value(const Json& value);

}  // namespace qarv::config_fields
