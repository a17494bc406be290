/*
 * Records what the user chose for each question and sends the finished form to whoever asked.
 * select and submit_other save the current answer, then advance_or_submit moves to an unanswered
 * question or calls submit. submit and cancel both end in respond, which closes the dialog, takes
 * the source out of the state and delivers the result once. Ticks, typed texts and answers are
 * kept by question index, so they survive moving between questions.
 */
#include "question_app/answers.hpp"

#include <utility>

#include "common/text.hpp"
#include "event_loop/app.hpp"
#include "observability/telemetry.hpp"
#include "server/process.hpp"
#include "question_app/question_app.hpp"
#include "ui/selection/state.hpp"
#include "event_loop/view.hpp"

namespace qarv::question_app::answers {

namespace {

std::string trimmed_other(const QuestionApp& s, std::size_t index) {
    return std::string(text::trim(other_text(s, index)));
}

}  // namespace

// erase returns 0 when the row was not ticked, and then it is added. The first toggle on a
// question also creates its set.
void toggle_selection(app::App& app, std::size_t row) {
    auto& set = app.question->selections[app.question->current_index];
    if (set.erase(row) == 0) set.insert(row);
}

void select_option(app::App& app, std::size_t row) { app.question->selections[app.question->current_index].insert(row); }

// Joins the ticked labels with ", ". With options A, B, C, rows 0, 2 and 3 ticked and "x" typed,
// row 3 is the free-text row and the answer is "A, C, x", flagged as other. A ticked free-text row
// with blank text adds nothing, and the submit row matches neither branch.
void save_multi_select_answer(app::App& app) {
    QuestionApp& s = *app.question;
    const UserQuestion* q = current_question(s);
    auto set = s.selections.find(s.current_index);
    if (q == nullptr || set == s.selections.end()) return;
    const std::string typed = trimmed_other(s, s.current_index);
    const auto other = other_option_idx(*q);
    std::string joined;
    bool any = false;
    bool is_other = false;
    auto add = [&](const std::string& part) {
        if (any) joined += ", ";
        joined += part;
        any = true;
    };
    for (std::size_t row : set->second) {
        if (row < q->options.size()) {
            add(q->options[row].label);
        } else if (other && row == *other && !typed.empty()) {
            add(typed);
            is_other = true;
        }
    }
    if (any) s.answers[s.current_index] = {std::move(joined), is_other};
}

void save_single_select_answer(app::App& app) {
    QuestionApp& s = *app.question;
    const UserQuestion* q = current_question(s);
    if (q == nullptr) return;
    if (is_other_selected(s)) {
        std::string typed = trimmed_other(s, s.current_index);
        // Blank free text stores no answer, so the question does not become answered by it.
        if (!typed.empty()) s.answers[s.current_index] = {std::move(typed), true};
        return;
    }
    // A question without rows is answered with nothing, so the form can still end.
    std::string label = s.selected_option < q->options.size() ? q->options[s.selected_option].label : std::string();
    s.answers[s.current_index] = {std::move(label), false};
}

void save_current_answer(app::App& app) {
    const UserQuestion* q = current_question(app.question);
    if (q == nullptr) return;
    if (q->multi_select) {
        save_multi_select_answer(app);
    } else {
        save_single_select_answer(app);
    }
}

// True for a form with no questions, so such a form is submitted straight away.
bool all_answered(const QuestionApp& s) {
    for (std::size_t i = 0; i < s.questions.size(); ++i)
        if (!s.answers.contains(i)) return false;
    return true;
}

void advance_or_submit(app::App& app, server::process::Client& client) {
    const QuestionApp& s = *app.question;
    if (all_answered(s)) {
        submit(app, client);
        return;
    }
    const std::size_t n = s.questions.size();
    // Looks at the questions after the current one and wraps: with 3 questions and the last one
    // current, it tries 0, then 1. The current question is left out, so if it alone lacks an
    // answer nothing moves.
    for (std::size_t step = 1; step < n; ++step) {
        const std::size_t i = (s.current_index + step) % n;
        if (!s.answers.contains(i)) {
            switch_question(app, i);
            return;
        }
    }
}

void submit(app::App& app, server::process::Client& client) {
    const QuestionApp& s = *app.question;
    UserQuestionResult result;
    result.answers.reserve(s.questions.size());
    // One entry per question in form order; an unanswered one keeps the default answer, so
    // positions still match.
    for (std::size_t i = 0; i < s.questions.size(); ++i) {
        UserAnswer a;
        a.question = s.questions[i].question;
        if (auto it = s.answers.find(i); it != s.answers.end()) {
            a.answer = it->second.first;
            a.is_other = it->second.second;
        }
        result.answers.push_back(std::move(a));
    }
    respond(app, client, std::move(result));
}

// In a multi-select question Enter ticks or unticks the row, and saving waits for the submit row.
// In a single-select question Enter is itself the answer.
void select(app::App& app, server::process::Client& client) {
    QuestionApp& s = *app.question;
    if (!s.open || is_within_grace_period(s)) return;
    const UserQuestion* q = current_question(s);
    if (q == nullptr) return;
    if (!q->multi_select) {
        save_current_answer(app);
        advance_or_submit(app, client);
    } else if (is_submit_selected(s)) {
        save_current_answer(app);
        if (s.answers.contains(s.current_index)) advance_or_submit(app, client);
    } else {
        toggle_selection(app, s.selected_option);
    }
}

void submit_other(app::App& app, server::process::Client& client) {
    QuestionApp& s = *app.question;
    const UserQuestion* q = current_question(s);
    if (!s.open || q == nullptr) return;
    if (q->multi_select) {
        // Typing in a multi-select question does not finish it: Enter here flips the free-text
        // tick and leaves the form open.
        if (auto other = other_option_idx(*q)) toggle_selection(app, *other);
        return;
    }
    if (trimmed_other(s, s.current_index).empty()) return;
    // Saves whichever row is selected, so the free-text row must be the selected one when this is
    // called.
    save_current_answer(app);
    advance_or_submit(app, client);
}

void cancel(app::App& app, server::process::Client& client) {
    if (!app.question->open || is_within_grace_period(app.question)) return;
    telemetry::user_cancelled_action(app, "cancel_question");
    UserQuestionResult result;
    result.cancelled = true;
    respond(app, client, std::move(result));
}

// Does not touch source: respond takes it after this call, and dismiss clears it before.
void close(app::App& app) {
    QuestionApp& s = *app.question;
    s.open = false;
    s.press_row.reset();
    app.selection->regions[ui::selection::region::kQuestionInput].holes.clear();
    ui::selection::state::clear_region(*app.selection, ui::selection::region::kQuestionInput, 0);
    ui::selection::state::clear_region(*app.selection, ui::selection::region::kStatus, 0);
    // Running means either a busy session or a shell command that has started.
    app.notifier.restore_running(app.session.status.is_busy() || app.shell.started_at.has_value());
    app.view->loading.end_action_required();
}

void respond(app::App& app, server::process::Client& client, UserQuestionResult result) {
    close(app);
    // Taken out before anything is sent, so a second respond finds no source and sends nothing,
    // and a form opened by the local callback keeps its own source.
    std::optional<QuestionSource> source = std::exchange(app.question->source, std::nullopt);
    if (!source) return;
    if (!source->is_callback()) {
        if (source->answer) source->answer(app, client, std::move(result));
        return;
    }
    send_result(app, client, *source, std::move(result));
}

// Checks the waiting slot and the shown form separately, since the same source may be in both. The
// source is cleared without a call to respond, so no result goes out.
void dismiss(app::App& app, const QuestionSource& source) {
    QuestionApp& s = *app.question;
    if (s.pending && s.pending->first == source) s.pending.reset();
    if (s.open && s.source && *s.source == source) {
        s.source.reset();
        close(app);
    }
}

}  // namespace qarv::question_app::answers
