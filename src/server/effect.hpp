// The record of a tool call in the history: an entry whose "type" is "effect".
//
//   EffectEntry                       the typed record
//   record::decode<EffectEntry>(obj)  decodes it from the entry object (its "type"
//                                     member is not looked at)
//
// Only the members the history layer relies on are read here; others are skipped.
#pragma once

#include <optional>
#include <string>

#include "server/record.hpp"

namespace qarv::server::effect {

struct EffectEntry {
    // "in_progress" while the call runs; absent or null gives none.
    std::optional<std::string> generation_status;
    bool operator==(const EffectEntry&) const = default;
};

record::Result<EffectEntry> decode_record(record::Tag<EffectEntry>, const json::Json& value);

}  // namespace qarv::server::effect
