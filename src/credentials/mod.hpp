// Whether a model credential is configured before the app-server is asked.
//
//   credentials::resolve_api_key("ZORVANE_API_KEY");   // the environment, else the keyring
//   credentials::default_key_present();                 // once, at start-up
//
// The environment already holds what the `.env` file set. A key is never logged
// or shown; the front end reads keys here and never writes them anywhere. Every
// key found is remembered as a secret (common/secrets.hpp), so that no log
// record or crash report carries it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/env.hpp"
#include "credentials/keyring.hpp"

namespace qarv::credentials {

// The environment variable holding the default provider's API key; also the
// account name of its keyring entry.
inline constexpr const char* kDefaultKeyVar = "ZORVANE_API_KEY";
// A non-empty value counts as a configured credential at start-up.
inline constexpr const char* kActiveModelVar = "QARV_ACTIVE_MODEL";

// The variable's value when it is set and not empty (bytes that are not UTF-8
// become U+FFFD, nothing is trimmed); otherwise the keyring's answer for the
// same name. An empty name gives nothing and asks neither.
std::optional<std::string> resolve_api_key(std::string_view var, const EnvLookup& env = process_env(),
                                           keyring::SecretStore& store = keyring::secret_service());

// Remembers the default key from the environment (the `.env` file's included)
// as a secret, so that no log record or crash report carries it; the keyring is
// not asked.
void remember_environment_key(const EnvLookup& env = process_env());

// True when the default key resolves, or else when QARV_ACTIVE_MODEL is set
// and not empty. The key itself is discarded.
bool default_key_present(const EnvLookup& env = process_env(),
                         keyring::SecretStore& store = keyring::secret_service());

}  // namespace qarv::credentials
