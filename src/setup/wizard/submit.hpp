// The setup choices the wizard sends once the key is stored.
#pragma once

#include "credentials/auth/rpc.hpp"
#include "setup/wizard/mod.hpp"

namespace qarv::setup::wizard::submit {

// The working provider and locations; the theme only when one was confirmed.
credentials::auth::rpc::SubmitChoices choices(const OnboardingState& state);

}  // namespace qarv::setup::wizard::submit
