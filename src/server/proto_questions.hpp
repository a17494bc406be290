// Records of the question callback: the form the agent asks the user to fill in
// ("/detail/request" of a "user_input" callback) and the answers written back.
//
//   auto req = proto_questions::decode_request(callback["detail"]["request"], repeated_key);
//   Json p = proto_questions::result_params(session_id, callback_id, result);   // "callback/result"
//
// Reading is strict about types: unknown keys are skipped, "questions", "question",
// "options" and "label" must be present, a known key of the wrong type fails the
// whole request (null too, except for "footerNote"), and each record also reads
// from a positional array of its fields. Writing puts every key, in table order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/json.hpp"
#include "server/record.hpp"

namespace qarv::server::proto_questions {

using json::Json;

// One offered answer.
struct QuestionChoice {
    std::string label;
    std::string description;  // empty: none
    bool operator==(const QuestionChoice&) const = default;
};

struct UserQuestion {
    std::string question;
    std::string header;  // the tab's label; empty: numbered
    std::vector<QuestionChoice> options;
    bool multi_select = false;  // "multiSelect"
    bool hide_other = false;    // "hideOther": no free-text row
    bool operator==(const UserQuestion&) const = default;
};

struct UserQuestionRequest {
    std::vector<UserQuestion> questions;
    std::optional<std::string> footer_note;  // "footerNote"
    bool operator==(const UserQuestionRequest&) const = default;
};

struct UserAnswer {
    std::string question;
    std::string answer;     // empty when unanswered
    bool is_other = false;  // "isOther": typed by the user
    bool operator==(const UserAnswer&) const = default;
};

struct UserQuestionResult {
    std::vector<UserAnswer> answers;
    bool cancelled = false;
    bool operator==(const UserQuestionResult&) const = default;
};

record::Result<QuestionChoice> decode_record(record::Tag<QuestionChoice>, const Json& value);
record::Result<UserQuestion> decode_record(record::Tag<UserQuestion>, const Json& value);
record::Result<UserQuestionRequest> decode_record(record::Tag<UserQuestionRequest>, const Json& value);

// The request of a forwarded callback: `repeated_key` tells that the frame held an
// object naming one key twice, which fails the request.
record::Result<UserQuestionRequest> decode_request(const Json& value, bool repeated_key = false);

// {"question","answer","isOther"} and {"answers","cancelled"}.
Json encode(const UserAnswer& answer);
Json encode(const UserQuestionResult& result);

// The "callback/result" params: {"sessionId", "result": {"callbackId", "output":
// {"type": "user_input", "result": ...}}}, with no "error" key.
Json result_params(std::string_view session_id, std::string_view callback_id, const UserQuestionResult& result);

}  // namespace qarv::server::proto_questions
