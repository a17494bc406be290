/*
 * Hands each record, and the question whether one would reach the file, to the logging pipeline,
 * passing the fields as a span without copying them.
 */
#include "observability/log.hpp"

#include "observability/logging.hpp"

namespace qarv::observability {

void log(Level level, std::string_view target, std::string_view message,
         std::initializer_list<Field> fields) {
    logging::dispatch(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
}

bool enabled(Level level, std::string_view target) { return logging::file_enabled(level, target); }

}  // namespace qarv::observability
