#include "composer/paste_image.hpp"

#include "observability/log.hpp"

namespace qarv::paste_image {

void apply_event(app::App&, Event event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::paste_image", "result dropped", {});
}

}  // namespace qarv::paste_image
