// Arbitrary bytes as one incoming line: the decoder must return a value or an error
// text, never crash or throw; whatever it keeps must write back as JSON that reads
// back to a value writing the same JSON (history entries of a reply's state are
// kept as compact text, not trees), and a result must write what the whole line's
// parse holds under "result". A kept entry read as a plain message must say what
// its tree says.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/compact_entry.hpp"
#include "server/raw_json.hpp"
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

const Json* member_text(const Json& tree, const char* key) {
    const Json* v = json::member(tree, key);
    return v && v->is_string() ? v : nullptr;
}

// The plain reading of each history entry held as text agrees with its tree.
void check_plain_messages(const Json& result) {
    namespace compact_entry = qarv::server::compact_entry;
    const Json* state = result.is_object() ? json::member(result, "state") : nullptr;
    const Json* history = state && state->is_object() ? json::member(*state, "history") : nullptr;
    if (!history || !history->is_array()) return;
    for (const Json& item : *history) {
        const qarv::server::raw_json::RawJson raw(item);
        auto plain = raw.is_compact() ? compact_entry::plain_message(raw.compact_text()) : std::nullopt;
        if (!plain) continue;
        const Json tree = raw.json();
        const Json* id = member_text(tree, "id");
        const Json* type = member_text(tree, "type");
        if (!id || *id != plain->id || !type || *type != "message") std::abort();
        const Json* role = member_text(tree, "role");
        const Json* status = member_text(tree, "generationStatus");
        if ((role != nullptr) != plain->role.has_value() || (role && *role != *plain->role)) std::abort();
        if ((status != nullptr) != plain->status.has_value() || (status && *status != *plain->status)) std::abort();
        const Json* content = json::member(tree, "content");
        const std::size_t parts = content && content->is_array() ? content->size() : 0;
        if (parts != plain->parts) std::abort();
        if (plain->role && *plain->role != "user") {
            if (!plain->texts.empty()) std::abort();
            continue;
        }
        if (plain->texts.size() != parts) std::abort();
        for (std::size_t i = 0; i < plain->texts.size(); ++i)
            if ((*content)[i].value("text", std::string()) != plain->texts[i]) std::abort();
    }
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
    if (decoded->result) {
        check_round_trip(*decoded->result);
        check_plain_messages(*decoded->result);
    }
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
