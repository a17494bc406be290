/*
 * Parses each JSON result and checks the answer of log_resumable(). Both members must be the JSON
 * boolean true: the string "true", the number 1, a missing member, a null `log` and a root that is
 * no object all give false.
 */
#include "server/session_log.hpp"

#include <gtest/gtest.h>

namespace qarv::server::session_log {
namespace {

TEST(SessionLog, ResumableOnlyWhenEnabledAndPersistedAreTrue) {
    const struct {
        const char* result;
        bool resumable;
    } cases[] = {
        {R"({"log":{"enabled":true,"persisted":true}})", true},
        {R"({"log":{"enabled":true,"persisted":false}})", false},
        {R"({"log":{"enabled":true}})", false},
        {R"({"log":{"enabled":"true","persisted":true}})", false},
        {R"({"log":{"enabled":1,"persisted":1}})", false},
        {R"({"log":null})", false},
        {R"([true])", false},
        {R"(null)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(log_resumable(json::Json::parse(c.result)), c.resumable) << c.result;
}

}  // namespace
}  // namespace qarv::server::session_log
