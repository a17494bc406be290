// Reading API keys from the desktop's secret store (freedesktop Secret Service).
//
//   keyring::get_api_key_from_keyring("ZORVANE_API_KEY");   // a key, or nothing
//
// Each lookup runs on a short-lived thread named "qarv-keyring" that the caller
// joins; nothing is cached and nothing outlives the call. The entry is the
// generic-schema item with the attributes service = "ai.zorvane.qarv" and
// username = the variable name. Every failure (no session bus, no Secret
// Service, a locked item, an error of the store) is the answer nothing; the
// reason is neither shown nor logged. A locked item is never unlocked: start-up
// does not wait on a prompt hidden behind the full screen. With no session bus
// to talk to, GLib is not asked at all (it would autolaunch a bus daemon that
// outlives us); libsecret and GLib are loaded only when a lookup asks the store.
// The front end never writes the store.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/env.hpp"

namespace qarv::credentials::keyring {

inline constexpr std::string_view kServiceName = "ai.zorvane.qarv";
inline constexpr const char* kThreadName = "qarv-keyring";
// The exact value "1" turns every lookup off.
inline constexpr const char* kDisableVar = "QARV_TEST_DISABLE_KEYRING";

// What answers a lookup: the Secret Service, or a stand-in in tests. `find`
// runs on the lookup thread; it returns the stored password (possibly empty) or
// nothing when there is no readable entry, and throws on a failure of the store.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<std::string> find(const std::string& service, const std::string& account) = 0;
};

// The process's Secret Service client.
SecretStore& secret_service();

// True when QARV_TEST_DISABLE_KEYRING holds exactly "1".
bool keyring_disabled(const EnvLookup& env = process_env());

// Runs `job` on a new thread named "qarv-keyring" and joins it. Errors: "can't
// start keyring thread: {}" (the system's error), "keyring thread panicked" (the
// job threw).
using KeyResult = tl::expected<std::optional<std::string>, std::string>;
KeyResult on_keyring_thread(std::function<KeyResult()> job);

// The non-empty password of (service, account), nothing, or an error text.
KeyResult find_generic_password(SecretStore& store, std::string_view service, std::string_view account);

// A key from the store for the variable `var`; nothing for an empty name, when
// the keyring is disabled (no thread is started) and on every failure.
std::optional<std::string> get_api_key_from_keyring(std::string_view var, const EnvLookup& env = process_env(),
                                                    SecretStore& store = secret_service());

}  // namespace qarv::credentials::keyring
