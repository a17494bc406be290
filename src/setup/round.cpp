#include "setup/round.hpp"

#include "setup/exit.hpp"

namespace qarv::setup::wizard::boot {

void SetupBoot::print_failure() const {
    if (std::holds_alternative<NotStarted>(kind)) {
        exit::print_setup_failed("the app-server did not start");
    } else if (std::holds_alternative<Unsupported>(kind)) {
        exit::print_setup_unavailable(kUnsupportedReason);
    } else if (const auto* failed = std::get_if<StatusFailed>(&kind)) {
        exit::print_setup_failed(failed->message);
    }
}

}  // namespace qarv::setup::wizard::boot
