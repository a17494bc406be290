#include "credentials/mod.hpp"

#include "common/secrets.hpp"
#include "server/json.hpp"

namespace qarv::credentials {

std::optional<std::string> resolve_api_key(std::string_view var, const EnvLookup& env,
                                           keyring::SecretStore& store) {
    if (var.empty()) return std::nullopt;
    // A name holding NUL cannot be looked up in the environment; it falls through to
    // the keyring like an unset one.
    std::optional<std::string> key;
    if (var.find('\0') == std::string_view::npos) {
        if (auto value = env(var); value && !value->empty()) {
            secrets::remember(*value);
            key = server::json::to_valid_utf8(*value);
        }
    }
    if (!key) key = keyring::get_api_key_from_keyring(var, env, store);
    if (key) secrets::remember(*key);
    return key;
}

void remember_environment_key(const EnvLookup& env) {
    if (auto key = env(kDefaultKeyVar)) secrets::remember(*key);
}

bool default_key_present(const EnvLookup& env, keyring::SecretStore& store) {
    if (resolve_api_key(kDefaultKeyVar, env, store)) return true;
    auto model = env(kActiveModelVar);
    return model && !model->empty();
}

}  // namespace qarv::credentials
