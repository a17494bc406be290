// An application with a shown question form on a clock the test moves, and a
// client whose written lines the test reads.
#pragma once

#include <asio/io_context.hpp>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "event_loop/app.hpp"
#include "question_app/answers.hpp"
#include "question_app/question_app.hpp"
#include "server/process.hpp"
#include "support/env.hpp"

namespace qarv::question_app::test {

using namespace std::chrono_literals;
using server::json::Json;
using server::process::Client;

// Without a session the key is left out rather than sent empty; the answer then goes to the
// attached session.
inline Json params_for(const std::string& id, const Json& request, const std::string& session = "") {
    Json callback = Json::object();
    callback["callbackId"] = id;
    if (!session.empty()) callback["sessionId"] = session;
    callback["detail"] = Json{{"kind", "user_input"}, {"request", request}};
    return Json{{"callback", callback}};
}

// One single-select question "Push now?" with "Yes - Push now" and "No".
inline Json push_request() {
    return Json::parse(R"({"questions":[{"question":"Push now?","header":"Push",
        "options":[{"label":"Yes","description":"Push now"},{"label":"No"}]}]})");
}

// Unless hideOther is set, a free-text row follows the labels, so with two labels it is row 2. A
// multi-select question has its submit row after that.
inline Json question(const std::string& text, std::vector<std::string> labels, bool multi = false,
                     bool hide_other = false, const std::string& header = "") {
    Json options = Json::array();
    for (auto& l : labels) options.push_back(Json{{"label", l}});
    return Json{{"question", text}, {"header", header}, {"options", options}, {"multiSelect", multi},
                {"hideOther", hide_other}};
}

inline Json form(std::vector<Json> questions) {
    Json qs = Json::array();
    for (auto& q : questions) qs.push_back(q);
    return Json{{"questions", qs}};
}

// The clock captures this, so a fixture has to stay where it was built and cannot be copied or
// moved.
struct Fixture {
    explicit Fixture(std::map<std::string, std::string> env = {}) {
        ::unsetenv("QARV_TYPING_GRACE_PERIOD_MS");
        // The typing pause is read from the real environment once and then cached. The variable is
        // removed first, then the cache dropped, so that each test starts from the default.
        typing_debounce::reset_for_tests();
        app.executor = io.get_executor();
        app.session.id = "s-attached";
        app.set_status(app::Status::idle());
        app.question->clock = [this] { return now; };
        // The input grace is looked up through this replaceable environment instead, so a test can
        // set it per fixture.
        app.question->env = qarv::test::fake_env(std::move(env));
        auto [wtx, wrx] = rt::channel<server::process::WriterItem>(rt::kUnbounded);
        written = std::make_unique<rt::Receiver<server::process::WriterItem>>(std::move(wrx));
        // No helper reads these; keeping the receiver keeps the other end of the client's channel
        // in place.
        auto [ntx, nrx] = rt::channel<server::process::Notification>(rt::kUnbounded);
        notes = std::make_unique<rt::Receiver<server::process::Notification>>(std::move(nrx));
        client = std::make_shared<Client>(std::make_shared<server::process::Connection>(), wtx, ntx);
    }
    ~Fixture() { typing_debounce::reset_for_tests(); }

    // Every request written since the last call.
    std::vector<Json> sent() {
        io.poll();
        // After poll() has run out of work the context counts as stopped, and the next poll()
        // would do nothing without a restart.
        io.restart();
        std::vector<Json> out;
        while (auto item = written->try_recv()) {
            // An item can be empty and then holds no line to parse.
            if (*item) out.push_back(Json::parse(**item));
        }
        return out;
    }
    // Delivers a callback and lets the input grace pass.
    void show(const std::string& id, const Json& request) {
        on_callback_call(app, *client, params_for(id, request));
        // Longer than the default grace of 500 ms, so the next choice is accepted.
        now += 600ms;
    }
    QuestionApp& q() { return app.question; }

    // Declared before app and client, so it is destroyed after them; the app holds its executor.
    asio::io_context io;
    Instant now = Instant{} + 100s;
    app::App app;
    std::shared_ptr<Client> client;
    std::unique_ptr<rt::Receiver<server::process::WriterItem>> written;
    std::unique_ptr<rt::Receiver<server::process::Notification>> notes;
};

}  // namespace qarv::question_app::test
