// How setup rounds stop their app-server: input closed and a grace in which
// a child that sees the end of its input exits by itself, SIGKILL for one
// that does not, and SIGKILL at once when an unclaimed child is dropped; and
// how the pre-loop round ends when the wizard ends beside the boot's answer.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <fstream>
#include <iterator>

#include "rt/time.hpp"
#include "server/process.hpp"
#include "setup/exit.hpp"
#include "setup/onboarding.hpp"
#include "setup/preloop.hpp"
#include "support/run_task.hpp"
#include "support/scratch.hpp"

namespace qarv::setup {
namespace {

// A child that logs the end of its input, lingers 0.5 s (or `linger`) and logs its exit.
server::process::Launch lingering_child(const std::filesystem::path& log, const char* linger = "0.5") {
    const std::string script = "cat > /dev/null; echo eof >> '" + log.native() + "'; sleep " + linger +
                               "; echo exit >> '" + log.native() + "'";
    return server::process::Launch{"/bin/sh", {"-c", script}, std::nullopt, {}};
}

std::string child_log(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

asio::awaitable<int> endings_pause(std::chrono::milliseconds d) {
    co_await rt::sleep_for(d);
    co_return 0;
}

TEST(SetupChildEndings, GraceOrKill) {
    struct EndingCase {
        const char* name;
        const char* linger;
        bool finish;  // finish_setup, else reap_round_child
        const char* log;
    };
    const EndingCase cases[] = {
        {"finish_setup, child exits in the grace", "0.5", true, "eof\nexit\n"},
        {"reap_round_child, child exits in the grace", "0.5", false, "eof\nexit\n"},
        {"reap_round_child, child lingers past the grace", "5", false, "eof\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        test::ScratchDir dir;
        const auto log = dir.path() / "child.log";
        auto spawned = server::process::Client::spawn(io.get_executor(), lingering_child(log, c.linger));
        if (c.finish) {
            testing::internal::CaptureStdout();
            test::run_task(io, [&]() -> asio::awaitable<int> {
                co_await exit::finish_setup(std::move(spawned.child), spawned.client, {});
                co_return 0;
            }());
            EXPECT_NE(testing::internal::GetCapturedStdout().find("Setup complete"), std::string::npos);
        } else {
            test::run_task(io, [&]() -> asio::awaitable<int> {
                co_await reap_round_child(std::move(spawned.child), spawned.client);
                co_return 0;
            }());
        }
        test::run_task(io, endings_pause(std::chrono::milliseconds(200)));
        EXPECT_EQ(child_log(log), c.log);
    }
}

TEST(SetupChildEndings, DroppedPartsAndBootKillTheGroup) {
    for (int which = 0; which < 2; ++which) {
        asio::io_context io;
        test::ScratchDir dir;
        const auto log = dir.path() / "child.log";
        auto spawned = server::process::Client::spawn(io.get_executor(), lingering_child(log, "0"));
        const pid_t pid = spawned.child.pid();
        if (which == 0) {
            preloop::ChildParts parts{std::move(spawned.child), std::move(spawned.notifications),
                                      std::move(spawned.server_closed)};
        } else {
            auto end = preloop::booted(spawned.client, std::nullopt, std::nullopt,
                                       preloop::ChildParts{std::move(spawned.child), std::move(spawned.notifications),
                                                           std::move(spawned.server_closed)});
        }
        test::run_task(io, endings_pause(std::chrono::milliseconds(1500)));
        // Killed, not ended by its input: nothing logged, and the process is gone.
        EXPECT_EQ(child_log(log), "") << which;
        EXPECT_NE(::kill(pid, 0), 0) << which;
    }
}

// The wizard's verdict meets an answer the boot has already sent: whatever the
// answer, the run ends with the verdict's status and a spawned child gets its grace.
TEST(SetupChildEndings, WizardEndsBesideTheBootsAnswer) {
    enum class Answer { Ready, Proceed, Failed };
    struct WizardEndCase {
        const char* name;
        Answer answer;
        SetupVerdict verdict;
        std::uint8_t status;
    };
    const WizardEndCase cases[] = {
        {"cancelled as the boot proceeds", Answer::Proceed, SetupVerdict{SetupVerdict::Exit{0}}, 0},
        {"failed as the boot proceeds", Answer::Proceed, SetupVerdict{SetupVerdict::Exit{1}}, 1},
        {"completed without the booted client", Answer::Proceed, SetupVerdict{SetupVerdict::Completed{}}, 1},
        {"cancelled on the booted child", Answer::Ready, SetupVerdict{SetupVerdict::Exit{0}}, 0},
        {"cancelled as the spawn failed", Answer::Failed, SetupVerdict{SetupVerdict::Exit{0}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        test::ScratchDir dir;
        const auto log = dir.path() / "child.log";
        auto [answer_tx, answer_rx] = rt::oneshot<preloop::BootAnswer>();
        auto [parts_tx, parts_rx] = rt::oneshot<preloop::ChildParts>();
        auto [done_tx, done_rx] = rt::oneshot<bool>();
        if (c.answer == Answer::Failed) {
            (void)answer_tx.send(preloop::BootAnswer{preloop::BootAnswer::Failed{Error("spawn app-server")}});
        } else {
            auto spawned = server::process::Client::spawn(io.get_executor(), lingering_child(log, "0.2"));
            (void)parts_tx.send(preloop::ChildParts{std::move(spawned.child), std::move(spawned.notifications),
                                                    std::move(spawned.server_closed)});
            if (c.answer == Answer::Ready) {
                (void)answer_tx.send(preloop::BootAnswer{preloop::BootAnswer::Ready{"1.0", spawned.client}});
            } else {
                (void)answer_tx.send(preloop::BootAnswer{preloop::BootAnswer::Proceed{"1.0", spawned.client}});
            }
        }
        (void)done_tx.send(true);
        std::optional<preloop::PreloopEnd> end;
        test::run_task(io, [&]() -> asio::awaitable<int> {
            end.emplace(co_await preloop::after_wizard(c.verdict, answer_rx, parts_rx, done_rx));
            co_return 0;
        }());
        ASSERT_TRUE(end.has_value());
        const auto* exit = std::get_if<preloop::PreloopEnd::Exit>(&end->kind);
        ASSERT_NE(exit, nullptr);
        EXPECT_EQ(exit->status, c.status);
        EXPECT_EQ(child_log(log), c.answer == Answer::Failed ? "" : "eof\nexit\n") << "reaped with its grace";
    }
}

}  // namespace
}  // namespace qarv::setup
