// Structured logging for the program's own modules: the sink of common/log.hpp
// under the names the rest of the program uses.
//
//   using namespace qarv::observability;
//   log(Level::Warn, "qarv_rs::server::reader", "bad frame", {{"len", n}, {"err", text}});
//
// Records go through one process-wide pipeline (see logging.hpp): the file layer
// with its threshold and the crash-report layer.
#pragma once

#include "common/log.hpp"

namespace qarv::observability {

using Level = qarv::log::Level;
using Quoted = qarv::log::Quoted;
using Display = qarv::log::Display;
using Field = qarv::log::Field;

// Emits one record. Cheap when the record is filtered out.
inline void log(Level level, std::string_view target, std::string_view message,
                std::initializer_list<Field> fields = {}) {
    qarv::log::write(level, target, message, fields);
}

// True when a record of this level and target would reach the file.
inline bool enabled(Level level, std::string_view target) { return qarv::log::enabled(level, target); }

}  // namespace qarv::observability
