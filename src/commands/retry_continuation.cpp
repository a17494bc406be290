#include "commands/retry_continuation.hpp"

namespace qarv::commands::retry_continuation {

void merge_continuation(app::App&) {}

void reconcile_snapshot(app::App&, bool) {}

}  // namespace qarv::commands::retry_continuation
