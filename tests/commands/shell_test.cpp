/*
 * Follows a "!" line from the composer to the session/shellCommand request and back to the event
 * that finishes it. An operation id kept in the application state ties the run request, the
 * started entry, the interrupt and the finish together. Input that cannot be run yet is either
 * held as a single pending command or left in the composer, so the user's text is not lost. Some
 * tests go through submission, others call start, interrupt and finish directly.
 */
#include <gtest/gtest.h>

#include "commands/shell.hpp"
#include "commands/submission.hpp"
#include "support/fakes.hpp"
#include "commands/event/event.hpp"
#include "composer/chat_input.hpp"
#include "event_loop/overlays.hpp"
#include "event_loop/view.hpp"

namespace qarv::commands::shell {
namespace {

using testing::Fakes;
using testing::Json;

// Only the "!" is removed; leading blanks and quotes reach the server unchanged. Comparing the
// dumped text also pins the key order and the explicit nulls.
TEST(Shell, RunSendsTheCommandByteForByte) {
    Fakes f;
    f.type("!  ls -la 'a b'");
    submission::submit(f.app, *f.client, f.loaded);
    const auto* run = f.last("session/shellCommand");
    ASSERT_NE(run, nullptr);
    // The id is created when the command starts, so the expected request has to be built from the
    // one stored in the state.
    const std::string op = *f.app.shell.operation_id;
    EXPECT_EQ(run->params.dump(), R"({"sessionId":"s-1","command":"  ls -la 'a b'","cwd":null,"timeoutSeconds":null,)"
                                  R"("operationId":")" + op + R"(","action":"run"})");
    EXPECT_TRUE(f.app.composer->text.empty());
    EXPECT_EQ(f.app.view->loading.label(), "Running command");
    EXPECT_EQ(f.app.in_flight.count(), 1u);

    f.reply("session/shellCommand", Json::object());
    auto events = f.take_events();
    ASSERT_EQ(events.size(), 1u);
    const auto& finished = std::get<event::ShellFinished>(events[0].payload);
    EXPECT_EQ(finished.operation_id, op);
    EXPECT_FALSE(finished.error);
}

// An interrupt given before the command's entry arrives is remembered. An entry with another
// operation id does not release it; the matching one sends it once.
TEST(Shell, InterruptWaitsForTheCommandsEntry) {
    Fakes f;
    start(f.app, *f.client, "sleep 100");
    const std::string op = *f.app.shell.operation_id;
    // The run request is already in this count, so the later checks see interrupts only.
    const auto sent_before = f.sent().size();
    interrupt(f.app, *f.client);
    EXPECT_EQ(f.sent().size(), sent_before) << "nothing goes out before the entry";
    apply_started(f.app, *f.client, "rs-other");
    EXPECT_EQ(f.sent().size(), sent_before);
    apply_started(f.app, *f.client, op);
    ASSERT_EQ(f.sent().size(), sent_before + 1);
    EXPECT_EQ(f.sent().back().params.dump(), R"({"sessionId":"s-1","command":null,"cwd":null,"timeoutSeconds":null,)"
                                             R"("operationId":")" + op + R"(","action":"interrupt"})");
    interrupt(f.app, *f.client);
    EXPECT_EQ(f.sent().size(), sent_before + 2) << "once started, an interrupt goes at once";
}

TEST(Shell, FailedRunReportsAndFreesTheComposer) {
    Fakes f;
    start(f.app, *f.client, "false");
    f.fail("session/shellCommand", -32000, "boom");
    auto events = f.take_events();
    ASSERT_EQ(events.size(), 1u);
    auto finished = std::get<event::ShellFinished>(events[0].payload);
    // The message names the failed method; the server's own "boom" is not shown.
    EXPECT_EQ(finished.error, "Command failed: session/shellCommand failed");
    // The event does not change the state by itself. Applying it through finish clears the
    // operation and adds the error entry.
    finish(f.app, finished.operation_id, finished.error);
    EXPECT_FALSE(f.app.shell.pending_or_running());
    EXPECT_EQ(f.roles(), std::vector<std::string>{"command_error"});
    EXPECT_EQ(f.text_at(0), "Command failed: session/shellCommand failed");

    // An empty toast list shows that the submission was not turned away.
    f.type("hello");
    submission::submit(f.app, *f.client, f.loaded);
    EXPECT_TRUE(f.app.overlays->toasts.toasts().empty()) << "new input is taken again";
}

// There is room for one pending command. The first "!" line moves from the composer into it, and
// the second stays in the composer with a toast, so neither replaces the other.
TEST(Shell, PendingWhileStarting) {
    Fakes f;
    f.app.set_status(app::Status::starting());
    f.type("!make");
    submission::submit(f.app, *f.client, f.loaded);
    EXPECT_EQ(f.app.shell.pending, "make");
    EXPECT_TRUE(f.app.composer->text.empty());
    f.type("!pwd");
    submission::submit(f.app, *f.client, f.loaded);
    ASSERT_EQ(f.app.overlays->toasts.toasts().size(), 1u) << "a second \"!\" while starting gets the toast";
    EXPECT_EQ(f.app.composer->full_text(), "!pwd");

    // Without a sender the flush cannot start the command, so it must leave the pending text in
    // place for a later attempt.
    f.app.commands->sender.reset();
    flush_pending(f.app, *f.client);
    EXPECT_EQ(f.app.shell.pending, "make") << "kept while it cannot start";
    EXPECT_TRUE(f.sent().empty());

    // A second fixture, with its sender intact, shows the successful flush: the slot is emptied
    // and the request carries the command.
    Fakes g;
    g.app.shell.pending = "make";
    flush_pending(g.app, *g.client);
    EXPECT_FALSE(g.app.shell.pending);
    ASSERT_NE(g.last("session/shellCommand"), nullptr);
    EXPECT_EQ(g.last("session/shellCommand")->params["command"], "make");
}

TEST(Shell, IdleWithoutSessionKeepsTheLine) {
    // The false argument builds the fixture without a session. The line is then neither sent nor
    // made pending.
    Fakes f(false);
    f.type("!ls");
    submission::submit(f.app, *f.client, f.loaded);
    EXPECT_EQ(f.app.composer->full_text(), "!ls");
    EXPECT_FALSE(f.app.shell.pending_or_running());
}

}  // namespace
}  // namespace qarv::commands::shell
