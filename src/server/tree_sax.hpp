// The parser events of a text, built into a tree by json::ValueBuilder: the
// handler json::parse reads a text with, for any reader that sends the same events.
//
//   json::TreeSax sax;
//   if (compact_sax::parse(text, sax) == true) Json tree = sax.builder.take();
#pragma once

#include <cstddef>
#include <string>

#include "server/json.hpp"

namespace qarv::server::json {

struct TreeSax {
    ValueBuilder builder;

    bool null() { return builder.null(); }
    bool boolean(bool v) { return builder.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return builder.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return builder.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const std::string&) { return builder.number_float(v); }
    bool string(std::string& v) { return builder.string(v); }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return builder.start_object(); }
    bool key(std::string& k) { return builder.key(k); }
    bool end_object() { return builder.end_container(); }
    bool start_array(std::size_t) { return builder.start_array(); }
    bool end_array() { return builder.end_container(); }
};

}  // namespace qarv::server::json
