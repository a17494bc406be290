// The settings record of "config/read": defaults for everything missing or mistyped.
#include <gtest/gtest.h>

#include "observability/logging.hpp"
#include "startup/reads.hpp"

namespace qarv::startup::reads {
namespace {

// One row: the JSON text of the reply, the whole record it must give, and whether the missing
// config is logged.
struct ConfigCase {
    const char* result;
    ConfigRead expected;
    bool warns;  // "answered without a config"
};

// What a transcription entry gives when nothing in it is usable. Even "transcription":null counts
// as present and expects this, while a config without the key expects the plain default record.
TranscriptionConfig transcription_defaults() {
    TranscriptionConfig t;
    t.api_base = std::string(kDefaultTranscriptionApiBase);
    return t;
}

// Starts from a default record, so a row names just the fields it changes and the comparison also
// proves that the others kept their defaults.
ConfigRead with(auto change) {
    ConfigRead read;
    change(read);
    return read;
}

class ConfigReadTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigReadTest, Record) {
    const auto& c = GetParam();
    // Has to exist before the call below, or the warning would be logged with nobody listening.
    observability::logging::Capture capture;
    EXPECT_EQ(config_from_result(Json::parse(c.result)), c.expected) << c.result;
    bool warned = false;
    for (const auto& record : capture.records())
        warned |= record.message == "config/read answered without a config; starting with defaults";
    EXPECT_EQ(warned, c.warns) << c.result;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigReadTest,
    ::testing::Values(
        ConfigCase{R"({"config":{}})", ConfigRead{}, false},
        ConfigCase{R"({"config":{"showGreeting":"no","enableUpdateChecks":0,"voiceModeEnabled":1}})", ConfigRead{},
                   false},
        ConfigCase{R"({"config":{"showGreeting":false,"enableUpdateChecks":false,"voiceModeEnabled":true,)"
                   R"("enableTelemetry":true,"enableSystemTrustStore":true,"logLevel":"debug"}})",
                   with([](ConfigRead& r) {
                       // Real booleans and strings are taken over. In the row above, "no", 0 and 1
                       // are not converted to booleans but leave the defaults in place.
                       r.show_greeting = false;
                       r.enable_update_checks = false;
                       r.voice_mode_enabled = true;
                       r.enable_telemetry = true;
                       r.enable_system_trust_store = true;
                       r.log_level = "debug";
                   }),
                   false},
        ConfigCase{R"({"config":{"logLevel":3}})", ConfigRead{}, false},
        ConfigCase{R"({"config":{"transcription":null}})",
                   with([](ConfigRead& r) { r.transcription = transcription_defaults(); }), false},
        ConfigCase{R"({"config":{"transcription":{"model":{"name":"m","sampleRate":24000,"encoding":"opus",)"
                   R"("targetStreamingDelayMs":80},"provider":{"apiBase":"wss://x","apiKeyEnvVar":"K"}}}})",
                   with([](ConfigRead& r) {
                       // The nested model and provider objects end up in one flat record, filled
                       // here by position: name, sample rate, encoding, delay, base address, key
                       // variable.
                       r.transcription = TranscriptionConfig{"m", 24000, "opus", 80, "wss://x", "K"};
                   }),
                   false},
        // Negative, fractional and out-of-range rates are all invalid and take the default.
        ConfigCase{R"({"config":{"transcription":{"model":{"sampleRate":-1,"targetStreamingDelayMs":1.5}}}})",
                   with([](ConfigRead& r) { r.transcription = transcription_defaults(); }), false},
        ConfigCase{R"({"config":{"transcription":{"model":{"sampleRate":4294967297}}}})",
                   with([](ConfigRead& r) { r.transcription = transcription_defaults(); }), false},
        ConfigCase{R"({"config":{"transcription":{"model":{"sampleRate":4294967295}}}})",
                   with([](ConfigRead& r) {
                       r.transcription = transcription_defaults();
                       // 4294967295 is the largest 32-bit unsigned value and is accepted. The row
                       // above uses 4294967297, which would wrap to 1 if it were simply cut to 32
                       // bits, so the range has to be checked before narrowing.
                       r.transcription->sample_rate = 4294967295u;
                   }),
                   false},
        ConfigCase{R"({"config":5,"harnessSelectionSource":"auto"})",
                   with([](ConfigRead& r) { r.harness_selection_source = "auto"; }), false},
        ConfigCase{R"({"harnessSelectionSource":"auto"})", ConfigRead{}, true},
        ConfigCase{R"(null)", ConfigRead{}, true}));

// The path may step through objects and arrays, so "/list/0" finds "x". A value of another type, a
// missing key and a word where an array index belongs all end in the fallback instead of an error.
TEST(StrAt, StringOrFallback) {
    const Json value = Json::parse(R"({"a":{"b":"text","n":4},"list":["x"]})");
    EXPECT_EQ(str_at(value, "/a/b", "d"), "text");
    EXPECT_EQ(str_at(value, "/a/n", "d"), "d");
    EXPECT_EQ(str_at(value, "/a/missing", "d"), "d");
    EXPECT_EQ(str_at(value, "/list/0", "d"), "x");
    EXPECT_EQ(str_at(value, "/list/zero", "d"), "d");
}

}  // namespace
}  // namespace qarv::startup::reads
