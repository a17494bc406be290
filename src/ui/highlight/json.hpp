// A read-only JSON document for grammar files: parsed in one pass, strings
// kept as views into the text where they need no decoding, object members
// in file order with a sorted index for lookups. A key given twice keeps its
// first place and its last value.
//
//   auto doc = json::parse(text);              // null when not valid JSON
//   if (const json::Value* v = doc->find("scopeName"); v && v->is_string()) v->str();
//   for (const json::Member& m : doc->members()) ...   // m.key, m.value
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qarv::ui::highlight::json {

struct Member;

class Value {
public:
    enum class Type : std::uint8_t { Null, Bool, Number, String, Array, Object };

    Type type() const { return type_; }
    bool is_null() const { return type_ == Type::Null; }
    bool is_boolean() const { return type_ == Type::Bool; }
    bool is_number() const { return type_ == Type::Number; }
    bool is_string() const { return type_ == Type::String; }
    bool is_array() const { return type_ == Type::Array; }
    bool is_object() const { return type_ == Type::Object; }

    bool boolean() const { return boolean_; }
    double number() const { return number_; }
    std::string_view str() const { return text_; }
    // An array's elements (their keys empty) or an object's members.
    std::span<const Member> members() const;
    std::size_t size() const;
    // An object's member; null when absent or not an object.
    const Value* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }

private:
    friend class Parser;
    Type type_ = Type::Null;
    bool boolean_ = false;
    double number_ = 0;
    std::string_view text_;
    std::vector<Member> members_;
    std::vector<std::uint32_t> order_;  // large objects: member indices sorted by key
};

struct Member {
    std::string_view key;
    Value value;
};

// Defined once Member is complete.
inline std::span<const Member> Value::members() const { return members_; }
inline std::size_t Value::size() const { return members_.size(); }

// The document's root, keeping the text and the decoded strings alive; null
// when the text is not valid JSON (or nests deeper than 256 levels).
std::shared_ptr<const Value> parse(std::string text);

}  // namespace qarv::ui::highlight::json
