// The custom-domain screen: entry with the launch configuration prefilled,
// live validation of both inputs, and the submission that points the working
// provider at the typed console.
#pragma once

#include <optional>

#include "setup/wizard/mod.hpp"
#include "tui/input.hpp"

namespace qarv::setup::wizard::domain {

inline constexpr std::string_view kInvalidDomain = "Enter a valid domain URL.";
inline constexpr std::string_view kInvalidApiBase = "Enter a valid API base URL.";

std::optional<Action> handle_custom_domain(OnboardingState& state, const tui::KeyEvent& key);
// Both inputs from the launch provider's custom configuration, cursors at the end.
void reset_custom_domain_inputs(OnboardingState& state);
void validate_custom_domain_input(OnboardingState& state);
// The maker's cloud locations; name, key variable, theme and flags kept.
void apply_zorvane_default(context::OnboardingContext& context);

}  // namespace qarv::setup::wizard::domain
