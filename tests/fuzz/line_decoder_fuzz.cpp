// Arbitrary bytes as one incoming line: the decoder must return a value or an error
// text, never crash or throw; whatever it keeps must write back as JSON that reads
// back to a value writing the same JSON (history entries of a reply's state are
// kept as compact text, not trees), and a result must write what the whole line's
// parse holds under "result".
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/types.hpp"

namespace {

using qarv::server::json::Json;
namespace json = qarv::server::json;

void check_round_trip(const Json& value) {
    const std::string compact = json::to_compact(value);
    auto again = json::parse(compact);
    if (!again || json::to_compact(*again) != compact) std::abort();
    auto pretty = json::parse(json::to_pretty(value));
    if (!pretty || json::to_compact(*pretty) != compact) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    auto decoded = qarv::server::types::decode_incoming(line);
    if (!decoded) {
        if (decoded.error().message.empty()) std::abort();
        return 0;
    }
    if (decoded->params) check_round_trip(*decoded->params);
    if (decoded->result) check_round_trip(*decoded->result);
    if (decoded->error) {
        check_round_trip(decoded->error->code);
        (void)decoded->error->code_text();
        (void)decoded->error->is_config_error();
        (void)decoded->error->debug_text();
    }
    auto whole = json::parse(line);
    if (whole) {
        check_round_trip(*whole);
        const Json* result = whole->is_object() ? json::member(*whole, "result") : nullptr;
        if (decoded->result && result && json::to_compact(*decoded->result) != json::to_compact(*result)) std::abort();
    }
    return 0;
}
