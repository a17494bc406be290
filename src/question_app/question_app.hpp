// The question dialog's state: forms the agent asks the user to fill in (an
// app-server "user_input" callback, or a local form of the teleport feature),
// held back while the user types, shown one at a time, navigated, answered.
//
//   question_app::on_callback_call(app, client, params, repeated_key);  // "callback/call", kind "user_input"
//   question_app::show_pending(app, client);   // at the typing-pause deadline and when the session is ready
//   question_app::move_down(app);  question_app::answers::select(app, client);  // from question_input
//
// Only one form waits and one is shown. A form that replaces another, and a
// callback that cannot be shown, are answered as cancelled, so the agent never
// waits for an answer that will not come; a local form that replaces a local
// one is dropped unanswered, so that the answer sent is the user's. The answers live in
// question_app/answers.hpp, the keys and the mouse in question_app/question_input.hpp,
// the panel's scrolling in question_app/scroll.hpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/env.hpp"
#include "server/json.hpp"
#include "server/proto_questions.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::question_app {

using Instant = std::chrono::steady_clock::time_point;
using server::proto_questions::QuestionChoice;
using server::proto_questions::UserAnswer;
using server::proto_questions::UserQuestion;
using server::proto_questions::UserQuestionRequest;
using server::proto_questions::UserQuestionResult;

inline constexpr std::string_view kTarget = "qarv_rs::question_app";
inline constexpr std::string_view kTypingGraceVar = "QARV_TYPING_GRACE_PERIOD_MS";
inline constexpr std::string_view kInputGraceVar = "QARV_INPUT_GRACE_PERIOD_MS";
inline constexpr std::chrono::milliseconds kTypingGraceDefault{1000};
inline constexpr std::chrono::milliseconds kInputGraceDefault{500};

// Where a form came from.
struct QuestionSource {
    // Where the answer to a local question goes (the asker's own handler).
    using LocalAnswer = void (*)(app::App&, server::process::Client&, server::proto_questions::UserQuestionResult);

    enum class Kind : std::uint8_t { Callback, Local };
    Kind kind = Kind::Local;
    std::string callback_id;  // Callback only
    std::string session_id;   // Callback only: the callback's own session; empty: none named
    LocalAnswer answer = nullptr;  // Local only; none: the answer is dropped

    static QuestionSource callback(std::string id, std::string session = {}) {
        return QuestionSource{Kind::Callback, std::move(id), std::move(session)};
    }
    static QuestionSource local(LocalAnswer answer = nullptr) {
        QuestionSource s;
        s.answer = answer;
        return s;
    }
    bool is_callback() const { return kind == Kind::Callback; }
    // Same variant and, for a callback, the same id byte for byte.
    bool operator==(const QuestionSource& o) const {
        return kind == o.kind && (kind == Kind::Local || callback_id == o.callback_id);
    }
};

// The panel's scroll state.
struct Viewport {
    std::uint16_t offset = 0;  // the first content line shown (the drawing clamps it)
    bool detached = false;     // the user scrolled: the panel stays where it was put

    void detach_at(std::uint16_t at) {
        offset = at;
        detached = true;
    }
    void follow_selection() { detached = false; }
};

struct QuestionApp {
    bool open = false;
    std::optional<std::pair<QuestionSource, UserQuestionRequest>> pending;
    std::optional<QuestionSource> source;  // of the shown form; none once answered or dismissed
    std::vector<UserQuestion> questions;
    std::optional<std::string> footer_note;
    std::optional<Instant> shown_at;
    std::size_t current_index = 0;
    std::size_t selected_option = 0;  // the highlighted row of the current question
    std::map<std::size_t, std::pair<std::string, bool>> answers;  // question -> (text, is_other)
    std::map<std::size_t, std::set<std::size_t>> selections;      // ticked rows of multi-select questions
    std::map<std::size_t, std::string> other_texts;                // typed free text per question
    std::size_t cursor = 0;  // byte offset in the current question's free text
    std::vector<std::pair<std::uint16_t, std::size_t>> option_rows;  // (screen row, row) of the last frame
    std::optional<std::uint16_t> press_row;
    Viewport viewport;

    // Replaceable in tests.
    std::function<Instant()> clock = [] { return std::chrono::steady_clock::now(); };
    EnvLookup env = process_env();  // the input grace, read at every use
};

// --- Rows of a question ---------------------------------------------------------
// Options 0..n-1, then the free-text row (unless "hideOther"), then the submit row
// (multi-select only).
bool has_other(const UserQuestion& q);
std::optional<std::size_t> other_option_idx(const UserQuestion& q);
std::optional<std::size_t> submit_option_idx(const UserQuestion& q);
std::size_t total_options(const UserQuestion& q);
// None while no question is shown.
const UserQuestion* current_question(const QuestionApp& s);
bool is_other_selected(const QuestionApp& s);
bool is_submit_selected(const QuestionApp& s);
// The free text of question `index`, or "".
const std::string& other_text(const QuestionApp& s, std::size_t index);

// --- Timing ----------------------------------------------------------------------

namespace typing_debounce {
// The typing pause: read from the environment once per process.
std::chrono::milliseconds debounce();
// Forgets the value read, so the next use reads the environment again (tests).
void reset_for_tests();
}  // namespace typing_debounce

// A duration in milliseconds from `name`: digits with an optional leading "+";
// unset, empty, anything else or more than 64 bits gives `fallback`.
std::chrono::milliseconds env_millis(const EnvLookup& env, std::string_view name, std::chrono::milliseconds fallback);
std::chrono::milliseconds input_grace_period(const QuestionApp& s);
// `shown_at` is set and less than the input grace has passed since it (a clock
// that went backwards counts as no time passed).
bool is_within_grace_period(const QuestionApp& s);

// A form waits and the session is neither starting nor halted (the loop then
// waits for the typing-pause deadline).
bool has_pending(const app::App& app);
// The last key press plus the typing pause, while a form waits and a key was pressed.
std::optional<Instant> typing_pause_deadline(const app::App& app);

// --- Forms -------------------------------------------------------------------------

// Takes the params of a "callback/call" of the kind "user_input" in any session
// state. A callback whose request cannot be read, or which asks nothing, is
// answered as cancelled at once; `repeated_key` (an object of the frame named one
// key twice) counts as unreadable.
void on_callback_call(app::App& app, server::process::Client& client, const server::json::Json& params,
                      bool repeated_key = false);
// An app-server form waits or is shown.
bool callback_active(const app::App& app);
// Puts a form into the pending slot; a form waiting there before is answered as
// cancelled, unless both are local (a local form asked again is dropped unanswered).
void set_pending(app::App& app, server::process::Client& client, QuestionSource source, UserQuestionRequest request);
// Shows the pending form unless the user typed within the typing pause or the
// session is starting or halted. A form shown before is answered as cancelled,
// unless both are local.
void show_pending(app::App& app, server::process::Client& client);

// Answers a form that is no longer shown (a replaced or unreadable one) as
// cancelled: a callback with "callback/result", a local form through teleport.
void answer_cancelled(app::App& app, server::process::Client& client, const QuestionSource& source);
// Sends a callback's result with "callback/result" from a background task; the
// session is the callback's own, else the attached one; none: nothing is sent.
void send_result(app::App& app, server::process::Client& client, const QuestionSource& source,
                 UserQuestionResult result);

// --- Navigation --------------------------------------------------------------------

void set_selected_option(app::App& app, std::size_t row);
void navigate_to_option(app::App& app, std::size_t row);
void move_up(app::App& app);
void move_down(app::App& app);
// The row to highlight when question `index` is shown again.
std::size_t restore_cursor(const QuestionApp& s, std::size_t index);
void switch_question(app::App& app, std::size_t index);
void next_question(app::App& app);
void prev_question(app::App& app);

}  // namespace qarv::question_app

namespace qarv::app {
using QuestionApp = question_app::QuestionApp;
}
