/*
 * Checks how JSON from the app-server becomes typed settings: field reads one element, parse reads
 * a whole reply, and format_value renders a value on one line. These are plain calls with no app
 * or client behind them. Much of the input is malformed on purpose, because the reading is
 * expected to drop what it cannot use and keep the rest instead of failing.
 */
#include "config/config_fields.hpp"

#include <gtest/gtest.h>

namespace qarv::config_fields {
namespace {

struct FieldFlagsCase {
    const char* layer_values;
    bool editable;
    bool overridden;
    std::size_t pairs;
};

// An admin entry makes the field read-only, and an entry other than default marks it overridden.
// {"value": 1} has no layer name, so it overrides yet is not kept, and pairs is 0.
TEST(ConfigFieldsField, LayersDecideEditableAndOverridden) {
    const FieldFlagsCase cases[] = {
        {R"([{"layer": "admin", "value": 1}, {"layer": "default", "value": 2}])", false, true, 2},
        {R"([{"layer": "default", "value": 2}])", true, false, 1},
        {R"([])", true, false, 0},
        // A non-object element counts as overriding and is not kept.
        {R"([{"layer": "default"}, 7])", true, true, 1},
        {R"([{"value": 1}])", true, true, 0},
    };
    for (const auto& c : cases) {
        const Json element = {{"name", "n"}, {"layerValues", Json::parse(c.layer_values)}};
        const ConfigField f = field(element);
        EXPECT_EQ(f.editable, c.editable) << c.layer_values;
        EXPECT_EQ(f.overridden, c.overridden) << c.layer_values;
        EXPECT_EQ(f.layer_values.size(), c.pairs) << c.layer_values;
    }
    // A kept entry that lacks a value still gets its pair, holding null.
    const ConfigField kept = field(Json::parse(R"({"layerValues": [{"layer": "default"}, 7]})"));
    ASSERT_EQ(kept.layer_values.size(), 1u);
    EXPECT_TRUE(kept.layer_values[0].second.is_null());
}

TEST(ConfigFieldsField, LenientReadingAndLabels) {
    const ConfigField f = field(Json::parse(R"({
        "name": "mode", "path": "/mode", "kind": "enum", "popular": "yes",
        "enumChoices": ["a", 1, "b"], "value": "a",
        "valueLabels": {"a": "Alpha", "b": 2, "": "Nothing"}})"));
    EXPECT_EQ(f.enum_choices, (std::vector<std::string>{"a", "b"}));
    // "yes" is a string, not a boolean, so it does not count as true.
    EXPECT_FALSE(f.popular);
    EXPECT_EQ(f.value_labels.size(), 2u);  // the numeric label is dropped
    EXPECT_EQ(f.display_value(), "Alpha");
    // With its numeric label dropped, b falls back to the raw value.
    EXPECT_EQ(f.labeled("b"), "b");
    EXPECT_EQ(f.labeled(""), "Nothing");
    // An empty value without a label is shown as two quotes, not as nothing.
    EXPECT_EQ(field(Json::parse(R"({"value": ""})")).display_value(), "\"\"");

    const ConfigField odd = field("just text");
    EXPECT_TRUE(odd.name.empty() && odd.path.empty() && odd.value.is_null());
    EXPECT_TRUE(odd.editable);
    EXPECT_FALSE(odd.overridden);
}

// Without a fields list the targets are ignored as well. When both are present, the stray 3 among
// the fields still produces an entry, giving two, while the 4 among the targets is left out.
TEST(ConfigFieldsParse, FieldsAndTargets) {
    const Loaded none = parse(Json::parse(R"({"targets": ["project-toml"]})"));
    EXPECT_TRUE(none.fields.empty());
    EXPECT_TRUE(none.targets.empty());
    EXPECT_TRUE(parse(Json::parse("[1]")).fields.empty());

    const Loaded both = parse(Json::parse(R"({"fields": [{"name": "a"}, 3], "targets": ["project-toml", 4, "user-toml"]})"));
    ASSERT_EQ(both.fields.size(), 2u);
    EXPECT_EQ(both.fields[0].name, "a");
    EXPECT_EQ(both.targets, (std::vector<std::string>{"project-toml", "user-toml"}));
}

// Containers show only their size, with the singular for exactly one. Strings lose their quotes
// unless they are empty.
TEST(ConfigFieldsFormat, OneLinePerValue) {
    const std::pair<const char*, const char*> cases[] = {
        {"null", "\u2014"},        {"true", "True"},           {"false", "False"},        {"8", "8"},
        {"-3", "-3"},              {"0.25", "0.25"},           {R"("")", R"("")"},        {R"("x y")", "x y"},
        {"[1]", "[1 item]"},       {"[]", "[0 items]"},        {"[1,2,3]", "[3 items]"},  {R"({"a":1})", "{1 entry}"},
        {"{}", "{0 entries}"},     {R"({"a":1,"b":2})", "{2 entries}"},
    };
    for (const auto& [json, text] : cases) EXPECT_EQ(format_value(Json::parse(json)), text) << json;
}

}  // namespace
}  // namespace qarv::config_fields
