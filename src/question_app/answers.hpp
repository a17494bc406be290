// Saving, ticking and sending the answers of the shown question form.
//
//   answers::select(app, client);        // Enter on an option or the submit row
//   answers::submit_other(app, client);  // Enter on the free-text row
//   answers::cancel(app, client);        // Esc
//   answers::dismiss(app, QuestionSource::local());   // teleport ended: gone unanswered
//
// A callback form is answered with "callback/result" in its own session; a local
// form goes to teleport::answer_push. Choices made within the input grace after the
// form appeared are ignored (clicks and Enter on the free-text row are not).
#pragma once

#include <cstddef>

#include "question_app/question_app.hpp"

namespace qarv::question_app::answers {

void toggle_selection(app::App& app, std::size_t row);
void select_option(app::App& app, std::size_t row);

void save_multi_select_answer(app::App& app);
void save_single_select_answer(app::App& app);
void save_current_answer(app::App& app);
bool all_answered(const QuestionApp& s);
// Submits when every question has an answer, else shows the next unanswered one.
void advance_or_submit(app::App& app, server::process::Client& client);
void submit(app::App& app, server::process::Client& client);

void select(app::App& app, server::process::Client& client);
void submit_other(app::App& app, server::process::Client& client);
void cancel(app::App& app, server::process::Client& client);

// Closes the dialog: the panel's selection and gaps go, the loading row and the
// terminal's running state come back. The form's answers stay until the next one.
void close(app::App& app);
// Closes the dialog and hands `result` to the shown form's source.
void respond(app::App& app, server::process::Client& client, UserQuestionResult result);
// Removes a form of `source`, waiting or shown, without answering it.
void dismiss(app::App& app, const QuestionSource& source);

}  // namespace qarv::question_app::answers
