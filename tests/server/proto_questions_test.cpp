/*
 * Checks how a question request is decoded and the exact JSON written for its answers. Decoding is
 * all or nothing: one bad question or choice refuses the request, with no partial list. The
 * written side is compared as dumped text, so the order of keys matters as well as their values.
 */
#include "server/proto_questions.hpp"

#include <gtest/gtest.h>

namespace qarv::server::proto_questions {
namespace {

// After a failed decode the failure is recorded with its text and an empty request is returned, so
// the caller's comparison still runs.
UserQuestionRequest decoded(const char* text) {
    auto r = decode_request(Json::parse(text));
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message);
    return r ? *r : UserQuestionRequest{};
}

TEST(ProtoQuestions, Decodes) {
    EXPECT_EQ(decoded(R"({"questions":[]})"), UserQuestionRequest{});
    EXPECT_EQ(decoded(R"({"questions":[],"footerNote":null})").footer_note, std::nullopt);
    EXPECT_EQ(decoded(R"({"questions":[],"footerNote":"n"})").footer_note, "n");

    const auto plain = decoded(R"({"questions":[{"question":"Q","options":[{"label":"A"}]}]})");
    ASSERT_EQ(plain.questions.size(), 1u);
    // The header and the choice's description were left out and become empty strings; both flags
    // become false.
    EXPECT_EQ(plain.questions[0], (UserQuestion{"Q", "", {QuestionChoice{"A", ""}}, false, false}));

    const auto extras = decoded(R"({"questions":[{"question":"Q","x":[1,{}],"options":[
        {"label":"A","description":"d","extra":null}],"multiSelect":true,"hideOther":true}],"more":5})");
    EXPECT_EQ(extras.questions[0], (UserQuestion{"Q", "", {QuestionChoice{"A", "d"}}, true, true}));

    // The positional form, short: both flags default.
    const auto positional = decoded(R"({"questions":[["Q","H",[["A","d"]]]]})");
    EXPECT_EQ(positional.questions[0], (UserQuestion{"Q", "H", {QuestionChoice{"A", "d"}}, false, false}));
}

// Shows that a default covers a missing member and not a null one: header may be left out, yet
// null refuses the request. In the array form ["Q"] stops before the required options, and six
// elements are one more than the five fields.
TEST(ProtoQuestions, RejectsTheWholeRequest) {
    const char* cases[] = {
        R"({"questions":[{"question":"Q","header":null,"options":[]}]})",
        R"({"questions":[{"question":"Q","options":[{"label":"A","description":null}]}]})",
        R"({"questions":[{"question":"Q","options":[],"multiSelect":"true"}]})",
        R"({"questions":[{"question":"Q","options":[{"description":"no label"}]}]})",
        R"({"questions":[{"question":"Q"}]})",
        R"({"questions":[{"options":[]}]})",
        R"({"questions":[["Q","H",[],false,false,"six"]]})",
        R"({"questions":[["Q"]]})",
        R"({"questions":null})",
        R"({"footerNote":"n"})",
        R"({"questions":[5]})",
        R"(null)",
        R"("text")",
    };
    for (const char* text : cases) EXPECT_FALSE(decode_request(Json::parse(text))) << text;
    // The same text decodes when the second argument is left out, so the refusal comes from
    // passing true.
    EXPECT_FALSE(decode_request(Json::parse(R"({"questions":[]})"), true));
}

TEST(ProtoQuestions, WritesEveryKeyInOrder) {
    // The second answer is empty and must still be written, as an empty string and not as a
    // missing key.
    UserQuestionResult result{{UserAnswer{"First?", "Yes", false}, UserAnswer{"Second?", "", false}}, false};
    EXPECT_EQ(encode(result).dump(),
              R"({"answers":[{"question":"First?","answer":"Yes","isOther":false},)"
              R"({"question":"Second?","answer":"","isOther":false}],"cancelled":false})");
    // A cancelled result keeps its empty answers array. The callback id sits inside `result`, next
    // to `output`, while the session id stays at the top level.
    EXPECT_EQ(result_params("s-1", "cb-1", UserQuestionResult{{}, true}).dump(),
              R"({"sessionId":"s-1","result":{"callbackId":"cb-1","output":{"type":"user_input",)"
              R"("result":{"answers":[],"cancelled":true}}}})");
}

}  // namespace
}  // namespace qarv::server::proto_questions
