/*
 * Tests how an API key is found, first in the environment and then in the desktop's secret store,
 * and when one counts as present. Most tests use a fake store that records its calls, so they can
 * tell a store that gave nothing from one that was never asked. The last part talks to a real
 * Secret Service: an outer test starts each inner scenario in a private session, and the inner
 * tests skip themselves anywhere else.
 */
#include "credentials/keyring.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/secrets.hpp"
#include "credentials/mod.hpp"
#include "support/env.hpp"
#include "support/keyring_session.hpp"
#include "support/scratch.hpp"

namespace qarv::credentials {
namespace {

// A store with fixed answers that records every call and the thread it ran on.
class FakeStore final : public keyring::SecretStore {
public:
    std::map<std::string, std::string> passwords;  // account -> password, under kServiceName
    // When set, find still records the call and the thread before it throws.
    bool throws = false;
    // One "service/account" text for each call, in order.
    std::vector<std::string> calls;
    std::string thread_name;

    std::optional<std::string> find(const std::string& service, const std::string& account) override {
        calls.push_back(service + "/" + account);
        // Linux thread names take at most 16 bytes with the terminator, so the buffer is large
        // enough for the call not to fail on its size.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name = name;
        if (throws) throw std::runtime_error("store broke");
        // A lookup under another service name is a miss, as it would be in a real store.
        if (service != keyring::kServiceName) return std::nullopt;
        auto it = passwords.find(account);
        if (it == passwords.end()) return std::nullopt;
        // An empty password is returned as a present, empty string; turning that into "no key" is
        // left to the caller.
        return it->second;
    }
};

TEST(Keyring, LooksUpOnItsOwnThreadUnlessDisabled) {
    struct Case {
        // None leaves the variable unset, which is a different case from setting it to the empty
        // string.
        std::optional<std::string> disable;
        bool asks;
    };
    // Of these values only the exact text "1" turns the lookup off; "1 " with a trailing space and
    // "true" still ask the store.
    const Case cases[] = {
        {std::nullopt, true}, {"1", false}, {"0", true}, {"1 ", true}, {"true", true}, {"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disable.value_or("<unset>"));
        // A new store for each case, so that calls holds this case's lookup alone.
        FakeStore store;
        store.passwords["ZORVANE_API_KEY"] = "sk-stored";
        std::map<std::string, std::string> vars;
        if (c.disable) vars[keyring::kDisableVar] = *c.disable;
        auto key = keyring::get_api_key_from_keyring("ZORVANE_API_KEY", test::fake_env(vars), store);
        if (c.asks) {
            EXPECT_EQ(key, "sk-stored");
            // The service name is spelled out instead of taken from the constant. Changing the
            // constant would leave existing entries unfindable, and this line would then fail.
            ASSERT_EQ(store.calls, std::vector<std::string>{"ai.zorvane.qarv/ZORVANE_API_KEY"});
            EXPECT_EQ(store.thread_name, "qarv-keyring");
        } else {
            EXPECT_EQ(key, std::nullopt);
            EXPECT_TRUE(store.calls.empty());
        }
    }
}

TEST(Keyring, FailuresAndEmptyAnswersGiveNothing) {
    FakeStore store;
    store.passwords["EMPTY"] = "";
    const auto env = test::fake_env({});
    EXPECT_EQ(keyring::get_api_key_from_keyring("EMPTY", env, store), std::nullopt);
    EXPECT_EQ(keyring::get_api_key_from_keyring("MISSING", env, store), std::nullopt);
    // Both names reached the store, so the empty password was rejected after the lookup, not
    // before it.
    EXPECT_EQ(store.calls.size(), 2u);
    EXPECT_EQ(keyring::get_api_key_from_keyring("", env, store), std::nullopt);
    EXPECT_EQ(store.calls.size(), 2u);  // an empty name asks nothing

    store.throws = true;
    EXPECT_EQ(keyring::get_api_key_from_keyring("EMPTY", env, store), std::nullopt);
    // An exception that leaves a thread's function ends the process, so the helper has to catch it
    // on that thread and hand it back as an error value.
    auto thrown = keyring::on_keyring_thread([]() -> keyring::KeyResult { throw std::logic_error("boom"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), "keyring thread panicked");
}

TEST(Keyring, NoSessionBusAnswersNothingWithoutStartingAProcess) {
    test::ScratchDir runtime;  // holds no "bus" socket
    // Without an address or a bus socket in the runtime directory, a D-Bus client may try to
    // launch a bus of its own. Both variables are overridden so that the lookup meets this
    // situation on any machine.
    test::ScopedEnv no_address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", runtime.path().string());
    // Joins the child process ids listed under each thread of this process. Linux keeps that list
    // per thread, and the lookup runs on a thread of its own, so reading the calling thread's list
    // would not be enough.
    auto children = [] {
        std::string all;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream in(task.path() / "children");
            all += std::string(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    };
    const std::string before = children();
    EXPECT_EQ(keyring::get_api_key_from_keyring("ZORVANE_API_KEY", test::fake_env({}), keyring::secret_service()),
              std::nullopt);
    EXPECT_EQ(children(), before);
}

// Goes through 4 x 3 x 3 = 36 combinations and works out the expected answer from the inputs,
// separately from the code under test.
TEST(Credentials, DefaultKeyPresentMatrix) {
    // environment value of ZORVANE_API_KEY x what the store holds x QARV_ACTIVE_MODEL
    const std::optional<std::string> env_values[] = {std::nullopt, "", "   ", "sk-env"};
    const std::optional<std::string> stored[] = {std::nullopt, "", "sk-stored"};
    const std::optional<std::string> models[] = {std::nullopt, "", "m"};
    for (const auto& env_value : env_values) {
        for (const auto& store_value : stored) {
            for (const auto& model : models) {
                SCOPED_TRACE(env_value.value_or("<unset>") + " | " + store_value.value_or("<none>") + " | " +
                             model.value_or("<unset>"));
                // Built anew for each combination, because the test below asks whether calls is
                // still empty.
                FakeStore store;
                if (store_value) store.passwords[kDefaultKeyVar] = *store_value;
                std::map<std::string, std::string> vars;
                if (env_value) vars[kDefaultKeyVar] = *env_value;
                if (model) vars[kActiveModelVar] = *model;
                const auto env = test::fake_env(vars);

                // Only emptiness counts. Three spaces are a key: the store is not asked, and
                // resolving the key returns the three spaces.
                const bool env_key = env_value && !env_value->empty();
                const bool store_key = store_value && !store_value->empty();
                // A model name alone makes the answer true without any key. The store is still
                // asked in that case, since the check below depends on the environment key only.
                const bool model_set = model && !model->empty();
                EXPECT_EQ(default_key_present(env, store), env_key || store_key || model_set);
                // The store is asked only when the environment has no key.
                EXPECT_EQ(store.calls.empty(), env_key);
                if (env_key) {
                    EXPECT_EQ(resolve_api_key(kDefaultKeyVar, env, store), *env_value);  // not trimmed
                }
            }
        }
    }
}

// Whatever a key looks like, once it is known no log record or crash report may carry it.
TEST(Credentials, EveryKeyFoundIsRememberedAsASecret) {
    FakeStore store;
    store.passwords["FROM_STORE"] = "kr-0a1b2c3d4e";
    const auto env = test::fake_env({{"FROM_ENV", "ev-9z8y7x6w5v"}, {kDefaultKeyVar, "dk-5544332211"}});
    // Drops what earlier tests left in the process-wide list, so the redaction below shows this
    // test's keys alone.
    secrets::forget_all();
    EXPECT_TRUE(resolve_api_key("FROM_ENV", env, store));
    EXPECT_TRUE(resolve_api_key("FROM_STORE", env, store));
    // The default key is never resolved in this test, so this call is what makes its value known.
    remember_environment_key(env);
    EXPECT_EQ(secrets::redact("a ev-9z8y7x6w5v b kr-0a1b2c3d4e c dk-5544332211", "*"), "a * b * c *");
    secrets::forget_all();
}

TEST(Credentials, ResolveApiKeyReadsRawBytesAndOddNames) {
    FakeStore store;
    // The explicit length keeps the NUL and the B; built from a plain C string, the name would
    // stop at "A".
    store.passwords[std::string("A\0B", 3)] = "from-store";
    const auto env = test::fake_env({{"BAD", "k\xff"}, {"A", "from-env"}});
    // The byte 0xff is not valid UTF-8 and comes back as the replacement character U+FFFD, which
    // takes three bytes.
    EXPECT_EQ(resolve_api_key("BAD", env, store), "k\xEF\xBF\xBD");
    // A name holding NUL is not looked up in the environment (it would read "A").
    EXPECT_EQ(resolve_api_key(std::string_view("A\0B", 3), env, store), "from-store");
    // Forgets the lookup made for the name with the NUL, so the last check sees only the empty
    // name.
    store.calls.clear();
    EXPECT_EQ(resolve_api_key("", env, store), std::nullopt);
    EXPECT_TRUE(store.calls.empty());
}

// ---- A real Secret Service ---------------------------------------------------------
//
// Each scenario runs in a private session of its own (support/keyring_session.hpp).

const SecretSchema* schema() {
    // Static, because callers get a pointer to it. The null name ends the attribute list, and the
    // DONT_MATCH_NAME flag keeps the schema name out of matching, so service and username alone
    // identify an entry.
    static const SecretSchema s = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

void store_entry(const char* service, const char* account, const char* password) {
    GError* error = nullptr;
    // The attributes are passed as name and value pairs, and the final null ends the variable
    // argument list.
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "test entry", password, nullptr, &error,
                               "service", service, "username", account, nullptr);
    ASSERT_EQ(error, nullptr) << error->message;
}

void lock_default_collection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    // No message is printed here, because a missing default collection gives null without setting
    // an error.
    ASSERT_NE(collection, nullptr);
    GList* objects = g_list_append(nullptr, collection);
    secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    // Frees the list's links only; the collection is a separate reference and is released on the
    // next line.
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    // Checked after the releases, since a failing ASSERT returns at once and would skip them.
    ASSERT_EQ(error, nullptr) << error->message;
}

class KeyringInner : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so an ordinary run never writes
        // to the user's own keyring.
        if (!test::in_keyring_session()) GTEST_SKIP() << "runs only inside the private session of KeyringSession";
    }
    static std::optional<std::string> lookup(const char* var) {
        // The environment is empty, so neither a key variable nor the disable switch can influence
        // the answer.
        return keyring::get_api_key_from_keyring(var, test::fake_env({}), keyring::secret_service());
    }
};

TEST_F(KeyringInner, EntryIsFound) {
    store_entry("ai.zorvane.qarv", "ZORVANE_API_KEY", "sk-keyring");
    EXPECT_EQ(lookup("ZORVANE_API_KEY"), "sk-keyring");
    EXPECT_TRUE(default_key_present(test::fake_env({}), keyring::secret_service()));
}

TEST_F(KeyringInner, OtherEntriesGiveNothing) {
    store_entry("ai.zorvane.qarv", "EMPTY_KEY", "");
    store_entry("other.service", "ZORVANE_API_KEY", "sk-other-service");
    store_entry("ai.zorvane.qarv", "OTHER_ACCOUNT", "sk-other-account");
    EXPECT_EQ(lookup("EMPTY_KEY"), std::nullopt);
    EXPECT_EQ(lookup("ZORVANE_API_KEY"), std::nullopt);
    // The control for the two misses above: the store is reachable and unlocked, so they come from
    // the empty password and the other service name.
    EXPECT_EQ(lookup("OTHER_ACCOUNT"), "sk-other-account");
}

TEST_F(KeyringInner, LockedCollectionGivesNothingWithoutPrompting) {
    store_entry("ai.zorvane.qarv", "ZORVANE_API_KEY", "sk-keyring");
    // Has to follow the store call, which needs an open collection to write to.
    lock_default_collection();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lookup("ZORVANE_API_KEY"), std::nullopt);
    // An unlock prompt would wait for a user, so a quick answer shows that none was raised. The
    // clock starts after the locking, which is therefore not measured.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(KeyringSession, ScenariosInAPrivateSecretService) {
    if (auto missing = test::keyring_session_missing()) GTEST_SKIP() << *missing;
    // Keeps the inner process, should it run this test, from starting a further session inside its
    // own.
    if (test::in_keyring_session()) GTEST_SKIP() << "already inside the private session";
    // These must match the names of the KeyringInner tests, because they are pasted into the test
    // filter below.
    for (const char* scenario : {"EntryIsFound", "OtherEntriesGiveNothing", "LockedCollectionGivesNothingWithoutPrompting"}) {
        SCOPED_TRACE(scenario);
        auto run = test::run_in_keyring_session(std::string("KeyringInner.") + scenario);
        EXPECT_EQ(run.status, 0) << run.output;
        // Exit status 0 alone proves little: GoogleTest also returns it when the filter matches
        // nothing or the test is skipped. The text shows that one test really passed.
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    }
}

}  // namespace
}  // namespace qarv::credentials
