#include "message_queue/selection.hpp"

namespace qarv::message_queue::selection {

bool enter(app::App&) { return false; }

}  // namespace qarv::message_queue::selection
