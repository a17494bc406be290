#include "observability/level.hpp"

#include <gtest/gtest.h>

#include "support/scratch.hpp"

namespace qarv::observability::level {
namespace {

using Opt = std::optional<std::string>;

TEST(LogLevel, NormalizeAcceptsOnlyTheFiveNames) {
    const std::pair<const char*, Opt> cases[] = {
        {"debug", "DEBUG"},     {" Info ", "INFO"},      {"\u00A0warning\t", "WARNING"},
        {"error", "ERROR"},     {"CRITICAL", "CRITICAL"}, {"warn", std::nullopt},
        {"", std::nullopt},     {"   ", std::nullopt},    {"trace", std::nullopt},
        {"d e b u g", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(normalize(text), expected) << text;
}

TEST(LogLevel, SeverityOfNames) {
    const std::pair<const char*, int> cases[] = {
        {"DEBUG", 10}, {"INFO", 20}, {"WARNING", 30}, {"ERROR", 40}, {"CRITICAL", 50},
        {"debug", 30}, {"WARN", 30}, {"", 30},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(severity(name), expected) << name;
}

struct ChainCase {
    const char* name;
    Opt debug_mode, log_level, session, config;
    const char* effective;
    Opt env_level;
};

TEST(LogLevel, TheChainTakesTheFirstSourceThatNamesALevel) {
    const ChainCase cases[] = {
        {"nothing set", {}, {}, {}, {}, "WARNING", {}},
        {"DEBUG_MODE true", "true", "ERROR", {}, {}, "DEBUG", "DEBUG"},
        {"DEBUG_MODE in capitals", "TRUE", {}, {}, {}, "WARNING", {}},
        {"DEBUG_MODE with a space", " true", {}, {}, "INFO", "INFO", {}},
        {"DEBUG_MODE false falls through", "false", "error", {}, {}, "ERROR", "ERROR"},
        {"LOG_LEVEL trimmed and upper-cased", {}, " warning ", {}, "DEBUG", "WARNING", "WARNING"},
        {"LOG_LEVEL warn names nothing", {}, "warn", {}, "ERROR", "ERROR", {}},
        {"LOG_LEVEL warn and nothing else", {}, "warn", {}, {}, "WARNING", {}},
        {"session beats the environment", "true", "ERROR", "debug", {}, "DEBUG", "DEBUG"},
        {"session beats everything", "true", {}, "critical", "INFO", "CRITICAL", "DEBUG"},
        {"unknown session name", {}, "INFO", "loud", {}, "INFO", "INFO"},
        {"configured level last", {}, {}, {}, "error", "ERROR", {}},
        {"unknown configured level", {}, {}, {}, "verbose", "WARNING", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qarv::testing::ScopedEnv debug_mode("DEBUG_MODE", c.debug_mode);
        qarv::testing::ScopedEnv log_level("LOG_LEVEL", c.log_level);
        set_config_log_level(c.config);
        set_session_override(c.session);
        const LogLevelChain chain = get_log_level_chain();
        EXPECT_EQ(chain.effective, c.effective);
        EXPECT_EQ(chain.env_level, c.env_level);
        EXPECT_EQ(chain.session_override, c.session ? normalize(*c.session) : std::nullopt);
        EXPECT_EQ(chain.config_level, c.config ? normalize(*c.config) : std::nullopt);
        EXPECT_EQ(threshold(), severity(c.effective));
    }
    set_session_override(std::nullopt);
    set_config_log_level(std::nullopt);
}

TEST(LogLevel, ClearingTheSessionChoiceReturnsToTheEnvironment) {
    qarv::testing::ScopedEnv debug_mode("DEBUG_MODE", std::nullopt);
    qarv::testing::ScopedEnv log_level("LOG_LEVEL", "error");
    set_session_override("debug");
    EXPECT_EQ(threshold(), 10);
    EXPECT_EQ(get_log_level_chain().env_level, "ERROR");  // shown even under an override
    set_session_override(std::nullopt);
    EXPECT_EQ(get_log_level_chain().effective, "ERROR");
    EXPECT_EQ(threshold(), 40);
    // The environment is read again only when the chain is recomputed.
    ::setenv("LOG_LEVEL", "debug", 1);
    EXPECT_EQ(threshold(), 40);
    apply_effective();
    EXPECT_EQ(threshold(), 10);
}

}  // namespace
}  // namespace qarv::observability::level
