// Arbitrary JSON values given to the session-state and history-entry decoders: a
// record or an error text, never a crash; history entries always decode.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/types.hpp"

namespace {

using qarv::server::json::Json;
namespace types = qarv::server::types;
namespace record = qarv::server::record;

void feed(const Json& value) {
    auto state = record::decode<types::PublicSessionState>(value);
    if (!state && state.error().message.empty()) std::abort();
    const auto entry = types::HistoryEntry::from_value(value);
    const types::HistoryEntry copy = entry;
    if (!(copy == entry) || copy.in_progress() != entry.in_progress()) std::abort();
    (void)types::deserialize_message_content(value);
    (void)qarv::server::images::PreparedPrompt::from_response(value, "raw");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = qarv::server::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    feed(*parsed);
    // The members of an object and the elements of an array as values of their own,
    // so that nested shapes reach every record.
    if (parsed->is_structured()) {
        for (const auto& item : *parsed) {
            feed(item);
            if (item.is_structured()) {
                for (const auto& inner : item) feed(inner);
            }
        }
    }
    return 0;
}
