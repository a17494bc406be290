/*
 * Looks up a password in the desktop's secret store through libsecret, which is loaded at run
 * time. get_api_key_from_keyring() checks the name and the off switch, find_generic_password()
 * runs the store's find() on a short-lived thread, and SecretServiceStore searches by service and
 * user name. Store failures travel as exceptions up to the thread, become an error text there, and
 * end as no key in the outermost call. The loaded function table and the store object are created
 * once and shared by all lookups.
 */
#include "credentials/keyring.hpp"

#include <libsecret/secret.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/lazy_library.hpp"

namespace qarv::credentials::keyring {
namespace {

// The generic password schema. DONT_MATCH_NAME lets entries written by other
// tools under another schema name match by their attributes alone.
const SecretSchema* generic_schema() {
    // Static because callers receive its address. The entry with the null name ends the attribute
    // list.
    static const SecretSchema schema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// A path that cannot be examined counts as no socket.
bool is_socket(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A session bus GLib can reach without starting one of its own.
bool session_bus_known() {
    // An explicit address is taken without a probe; otherwise the socket `bus` in the runtime
    // directory must exist.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && is_socket(std::string(runtime) + "/bus");
}

// libsecret and the GLib it runs on, opened only when a lookup really asks the
// store (common/lazy_library.hpp); GLib's symbols resolve through libsecret's
// own dependencies. The members are the functions of the same name.
#define QARV_LIBSECRET_API(X)                                                                   \
    X(secret_service_search_sync, secret_service_search_sync)                                   \
    X(secret_item_get_type, secret_item_get_type)                                               \
    X(secret_item_get_secret, secret_item_get_secret)                                           \
    X(secret_value_get, secret_value_get)                                                       \
    X(secret_value_unref, secret_value_unref)                                                   \
    X(g_hash_table_new, g_hash_table_new)                                                       \
    X(g_hash_table_insert, g_hash_table_insert)                                                 \
    X(g_hash_table_unref, g_hash_table_unref)                                                   \
    X(g_str_hash, g_str_hash)                                                                   \
    X(g_str_equal, g_str_equal)                                                                 \
    X(g_list_free_full, g_list_free_full)                                                       \
    X(g_object_unref, g_object_unref)                                                           \
    X(g_error_free, g_error_free)                                                               \
    X(g_type_check_instance_cast, g_type_check_instance_cast)

// The list macro expands to one function pointer per entry here and to one symbol lookup per entry
// in libsecret(), so a new function is added in the list alone.
struct Secret {
    QARV_LIBSECRET_API(QARV_LAZY_MEMBER)
};

const lazy_library::Loaded<Secret>& libsecret() {
    // A function-local static: the load is tried once per process, and a failed load is remembered
    // with its error as well.
    static const auto loaded = lazy_library::load<Secret>(
        "libsecret-1.so.0", [](lazy_library::Symbols& symbols, Secret& table) { QARV_LIBSECRET_API(QARV_LAZY_SYMBOL) });
    return loaded;
}

class SecretServiceStore final : public SecretStore {
public:
    std::optional<std::string> find(const std::string& service, const std::string& account) override {
        // Must come before any call into GLib, which could otherwise start a bus of its own.
        if (!session_bus_known()) return std::nullopt;
        const auto& loaded = libsecret();
        if (!loaded) throw std::runtime_error(loaded.error());
        const Secret& lib = *loaded;
        auto table_free = [&lib](GHashTable* table) { lib.g_hash_table_unref(table); };
        auto list_free = [&lib](GList* list) { lib.g_list_free_full(list, lib.g_object_unref); };
        auto value_free = [&lib](SecretValue* value) { lib.secret_value_unref(value); };
        // The table is made without destroy functions, so it only borrows its keys and values;
        // `service` and `account` must outlive it, which they do as the caller's references.
        std::unique_ptr<GHashTable, decltype(table_free)> attributes(lib.g_hash_table_new(lib.g_str_hash, lib.g_str_equal),
                                                                     table_free);
        lib.g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        lib.g_hash_table_insert(attributes.get(), const_cast<char*>("username"), const_cast<char*>(account.c_str()));
        GError* error = nullptr;
        // SECRET_SEARCH_LOAD_SECRETS fetches the secrets with the search. No unlock flag is
        // passed, so the search raises no prompt. The deleter drops the reference on each item as
        // well as the list.
        std::unique_ptr<GList, decltype(list_free)> items(
            lib.secret_service_search_sync(nullptr, generic_schema(), attributes.get(), SECRET_SEARCH_LOAD_SECRETS,
                                           nullptr, &error),
            list_free);
        if (error) {
            // The text is copied out first, because g_error_free() releases the message with the
            // error.
            std::string message = error->message ? error->message : "secret service error";
            lib.g_error_free(error);
            throw std::runtime_error(message);
        }
        for (GList* node = items.get(); node; node = node->next) {
            // A locked item has no secret loaded: it is passed over, never unlocked.
            auto* item = static_cast<SecretItem*>(static_cast<void*>(lib.g_type_check_instance_cast(
                static_cast<GTypeInstance*>(node->data), lib.secret_item_get_type())));
            // The returned reference is ours to release; the unique_ptr does so on every way out
            // of the loop body.
            std::unique_ptr<SecretValue, decltype(value_free)> value(lib.secret_item_get_secret(item), value_free);
            if (!value) continue;
            gsize length = 0;
            // Copied by length, so a NUL inside the password does not cut it short. The copy must
            // be made before `value` releases the bytes.
            const gchar* bytes = lib.secret_value_get(value.get(), &length);
            return std::string(bytes ? bytes : "", bytes ? length : 0);
        }
        return std::nullopt;
    }
};

}  // namespace

SecretStore& secret_service() {
    static SecretServiceStore store;
    return store;
}

bool keyring_disabled(const EnvLookup& env) {
    // Compares the exact text: "true" or "01" leaves the keyring on.
    auto value = env(kDisableVar);
    return value && *value == "1";
}

KeyResult on_keyring_thread(std::function<KeyResult()> job) {
    // The thread writes `result` through a reference and the caller reads it only after join(), so
    // no lock is needed.
    KeyResult result = tl::unexpected(std::string("keyring thread panicked"));
    try {
        std::thread thread([&] {
            // Linux limits a thread name to 15 characters plus the NUL; "qarv-keyring" has 12. A
            // longer name would not be set.
            pthread_setname_np(pthread_self(), kThreadName);
            // An exception leaving a thread function ends the process, so whatever the job throws
            // is turned into an error result here.
            try {
                result = job();
            } catch (...) {
                result = tl::unexpected(std::string("keyring thread panicked"));
            }
        });
        thread.join();
    } catch (const std::system_error& e) {
        return tl::unexpected("can't start keyring thread: " + std::string(e.what()));
    }
    return result;
}

KeyResult find_generic_password(SecretStore& store, std::string_view service, std::string_view account) {
    // The names are copied into strings because find() takes std::string references, while the
    // store is used by reference until the join.
    return on_keyring_thread([&store, service = std::string(service), account = std::string(account)]() -> KeyResult {
        auto password = store.find(service, account);
        // An empty stored password is treated like a missing entry, so a caller never receives an
        // empty key.
        if (!password || password->empty()) return std::optional<std::string>{};
        return password;
    });
}

std::optional<std::string> get_api_key_from_keyring(std::string_view var, const EnvLookup& env, SecretStore& store) {
    // Tested before the lookup, so a disabled keyring costs no thread.
    if (var.empty() || keyring_disabled(env)) return std::nullopt;
    auto found = find_generic_password(store, kServiceName, var);
    // The error text is dropped here: callers can't tell a failed store from a missing entry.
    if (!found) return std::nullopt;
    return std::move(*found);
}

}  // namespace qarv::credentials::keyring
