#include "rewind/rewind.hpp"

#include "observability/log.hpp"

namespace qarv::rewind {

void apply_event(app::App&, Event event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::rewind", "result dropped", {});
}

}  // namespace qarv::rewind
