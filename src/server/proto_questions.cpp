/*
 * Decodes the questions that the app-server puts to the user and encodes the answers. A request
 * holds UserQuestion records, each with its QuestionChoice options. On the way back, result_params
 * wraps a UserQuestionResult, encoded answer by answer, with the session and callback ids that the
 * caller supplies.
 */
#include "server/proto_questions.hpp"

#include <utility>

namespace qarv::server::proto_questions {

record::Result<QuestionChoice> decode_record(record::Tag<QuestionChoice>, const Json& value) {
    record::RecordReader r(value, "QuestionChoice");
    QuestionChoice choice;
    choice.label = r.required<std::string>("label");
    choice.description = r.defaulted<std::string>("description");
    return r.finish(std::move(choice));
}

record::Result<UserQuestion> decode_record(record::Tag<UserQuestion>, const Json& value) {
    record::RecordReader r(value, "UserQuestion");
    UserQuestion question;
    question.question = r.required<std::string>("question");
    question.header = r.defaulted<std::string>("header");
    // The key is required, yet an empty array passes, so code that uses the question must cope
    // with no options.
    question.options = r.required<std::vector<QuestionChoice>>("options");
    question.multi_select = r.defaulted<bool>("multiSelect", false);
    question.hide_other = r.defaulted<bool>("hideOther", false);
    return r.finish(std::move(question));
}

record::Result<UserQuestionRequest> decode_record(record::Tag<UserQuestionRequest>, const Json& value) {
    record::RecordReader r(value, "UserQuestionRequest");
    UserQuestionRequest request;
    request.questions = r.required<std::vector<UserQuestion>>("questions");
    request.footer_note = r.optional<std::string>("footerNote");
    return r.finish(std::move(request));
}

// The flag decides first: when it is set, the request fails without `value` being read.
record::Result<UserQuestionRequest> decode_request(const Json& value, bool repeated_key) {
    // Which key repeated is no longer known once the value is built.
    if (repeated_key) return tl::unexpected(record::DecodeError{"duplicate field in callback params"});
    return record::decode<UserQuestionRequest>(value);
}

Json encode(const UserAnswer& answer) {
    Json out = Json::object();
    out["question"] = answer.question;
    out["answer"] = answer.answer;
    out["isOther"] = answer.is_other;
    return out;
}

Json encode(const UserQuestionResult& result) {
    // Starts as an array, so a result without answers still gives a list: a cancelled one becomes
    // {"answers":[],"cancelled":true}.
    Json answers = Json::array();
    for (const auto& a : result.answers) answers.push_back(encode(a));
    Json out = Json::object();
    out["answers"] = std::move(answers);
    out["cancelled"] = result.cancelled;
    return out;
}

// The key "result" occurs at two depths: the outer one holds the callback id and output, the inner
// one the encoded answers. For "s1" and "c7" this gives
// {"sessionId":"s1","result":{"callbackId":"c7","output":{"type":"user_input","result":{...}}}}.
Json result_params(std::string_view session_id, std::string_view callback_id, const UserQuestionResult& result) {
    Json output = Json::object();
    output["type"] = "user_input";
    output["result"] = encode(result);
    Json inner = Json::object();
    inner["callbackId"] = callback_id;
    inner["output"] = std::move(output);
    Json params = Json::object();
    params["sessionId"] = session_id;
    params["result"] = std::move(inner);
    return params;
}

}  // namespace qarv::server::proto_questions
