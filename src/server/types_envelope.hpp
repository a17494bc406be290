// The wire envelope of the app-server connection: Request and its encoding,
// Incoming and its decoding, and the error object of a reply. Included by
// server/types.hpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include <tl/expected.hpp>

#include <tl/expected.hpp>

#include "server/json.hpp"
#include "server/record.hpp"

namespace qarv::server::types {

using json::Json;

// --- Wire envelope ---------------------------------------------------------------

// An outgoing message: a request when it has an id, a notification otherwise. The
// protocol version "2.0" is always written and cannot be changed.
struct Request {
    static constexpr std::string_view jsonrpc = "2.0";
    std::optional<std::uint64_t> id;
    std::string method;
    Json params = Json::object();  // always written, whatever it holds

    static Request call(std::uint64_t id, std::string method, Json params);
    static Request notification(std::string method, Json params);
};

// Appends {"jsonrpc":"2.0"[,"id":N],"method":...,"params":...} to `out`. The envelope
// is written member by member; only params is serialised from a value.
void encode_request(const Request& request, std::string& out);

// The error object of a reply. The code is kept as it came (a string such as
// "invalid_params" or a number such as -32602).
struct RpcError {
    Json code;  // null when the object had none
    std::string message;
    std::optional<Json> data;

    // A string code as it is; any other code as its compact JSON text ("-32602", "null").
    std::string code_text() const;
    // Code "invalid_params" with data {"kind":"configuration", ...}.
    bool is_config_error() const;
    // An error made locally for a failure before any reply (code as a JSON string).
    static RpcError synthetic(std::string code, std::string message);
    // RpcError { code: <json>, message: "<text>", data: None | Some(<json>) }
    std::string debug_text() const;
    bool operator==(const RpcError&) const = default;
};

// A message read from the app-server; members that were missing or null are absent.
struct Incoming {
    std::optional<std::uint64_t> id;
    std::optional<std::string> method;
    std::optional<Json> params;
    std::optional<Json> result;
    std::optional<RpcError> error;
    // Some object inside "params" names one key twice; "params" keeps the last value.
    bool params_repeated_key = false;
};

// Decodes one line. The line must hold one JSON object (surrounding whitespace
// allowed); "id" a u64 integer, "method" a string, "error" an RpcError object; none of
// these five members twice; containers inside them at most 127 levels deep (the line
// itself is level 1). Other members are skipped unchecked. Never throws.
record::Result<Incoming> decode_incoming(std::string_view line);

}  // namespace qarv::server::types
