#include "server/effect.hpp"

namespace qarv::server::effect {

record::Result<EffectEntry> decode_record(record::Tag<EffectEntry>, const json::Json& value) {
    record::RecordReader r(value, "EffectEntry", record::Positional::refused);
    EffectEntry entry;
    entry.generation_status = r.optional<std::string>("generationStatus");
    return r.finish(std::move(entry));
}

}  // namespace qarv::server::effect
