// Pasted file paths: labels at once for image pastes, and the probe's life cycle.
#include "composer/paste_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>

#include "composer/input.hpp"
#include "composer/paste_input.hpp"
#include "event_loop/app.hpp"
#include "composer/chat_input.hpp"
#include "composer/paste_image.hpp"
#include "subagents/subagents.hpp"

namespace qarv::paste_files {
namespace {

using paste_image::Event;

// An App with a runtime and the paste-result channel read by the test.
struct Probing : ::testing::Test {
    // Both the executor and the sender must be in place before a paste, or no probe can report
    // back. The test keeps the receiving end and so decides when a result reaches the app.
    Probing() {
        app.executor = io.get_executor();
        auto [tx, rx] = rt::channel<Event>(paste_image::kMaxJobs);
        app.pasted_images->sender = tx;
        events = std::make_unique<rt::Receiver<Event>>(std::move(rx));
        // Replaces the disk lookup with membership in the set below, which a test can read and
        // change.
        app.pasted_images->exists = [this](const std::string& p) { return existing.count(p) > 0; };
    }
    // Runs the loop until `n` results arrived (or 5 s passed) and applies them.
    std::size_t apply(std::size_t n = 1) {
        // The inner loop drains whatever is queued, so the count can exceed n; comparing it with
        // an exact number also notices a surplus result.
        std::size_t applied = 0;
        for (int i = 0; i < 500 && applied < n; ++i) {
            io.run_for(std::chrono::milliseconds(10));
            // An io_context that ran out of work stays stopped, and later run_for calls would
            // return at once without this.
            io.restart();
            while (auto ev = events->try_recv()) {
                // The guard is read before the event is moved from in the next call.
                app.commit_finished(ev->guard);
                paste_image::apply_event(app, std::move(*ev));
                ++applied;
            }
        }
        return applied;
    }
    chat_input::ChatInput& c() { return app.composer; }
    std::size_t spans() {
        // The tests assign the text directly, so the spans have to be brought up to date before
        // they are counted.
        c().sync_mentions();
        return c().mentions.spans().size();
    }

    // Declared before the app, which holds its executor, so it is destroyed after the app.
    asio::io_context io;
    app::App app;
    std::set<std::string> existing{"/home/u/dir", "/srv/data"};
    std::unique_ptr<rt::Receiver<Event>> events;
};

TEST_F(Probing, ImagePathsBecomeLabelsAtOnce) {
    // The extension is matched without regard to case, so ".JPG" gets a label too.
    input::handle_paste(app, "/a/one.png /b/two.JPG");
    EXPECT_EQ(c().text, "[Image #1] [Image #2] ");
    EXPECT_EQ(spans(), 2u);
    EXPECT_EQ(app.pasted_images->jobs, 0u);  // no disk access
}

TEST_F(Probing, DirectoryAndImagePath) {
    c().text = "look:";
    c().cursor = 5;
    input::handle_paste(app, "/home/u/dir /a/b.png");
    EXPECT_EQ(c().text, "look:/home/u/dir @/a/b.png");  // shown at once, image path rewritten
    EXPECT_EQ(app.pasted_images->jobs, 1u);
    EXPECT_EQ(app.in_flight.count(), 1u);
    ASSERT_EQ(apply(), 1u);
    // The directory turns into a mention, which needs a delimiter, so a space goes between "look:"
    // and the "@". The image path becomes a label only now, together with the directory.
    EXPECT_EQ(c().text, "look: @/home/u/dir [Image #1] ");
    EXPECT_EQ(c().cursor, c().text.size());
    EXPECT_EQ(spans(), 2u);
    EXPECT_EQ(app.pasted_images->jobs, 0u);
    EXPECT_EQ(app.in_flight.count(), 0u);
    // The replacement is one undo step, the paste another.
    ASSERT_TRUE(c().restore_edit(false));
    EXPECT_EQ(c().text, "look:/home/u/dir @/a/b.png");
    ASSERT_TRUE(c().restore_edit(false));
    EXPECT_EQ(c().text, "look:");
}

TEST_F(Probing, MissingPathStaysText) {
    input::handle_paste(app, "/no/such/dir");
    ASSERT_EQ(apply(), 1u);
    EXPECT_EQ(c().text, "/no/such/dir");
    EXPECT_EQ(app.pasted_images->jobs, 0u);
}

TEST_F(Probing, AThrowingTestGivesTheFallback) {
    // The exception must not leave the probe: the result still arrives, the text stays as pasted
    // and the in-flight count returns to zero.
    app.pasted_images->exists = [](const std::string&) -> bool { throw std::runtime_error("disk gone"); };
    input::handle_paste(app, "/srv/data");
    ASSERT_EQ(apply(), 1u);
    EXPECT_EQ(c().text, "/srv/data");
    EXPECT_EQ(app.in_flight.count(), 0u);
}

TEST_F(Probing, EditedSegmentIsLeftAndAMovedOneIsFound) {
    input::handle_paste(app, "/srv/data");
    // The pasted segment no longer occurs in the text, so there is nothing to replace.
    c().text = "/srv/dXata";  // typed inside before the result came
    ASSERT_EQ(apply(), 1u);
    EXPECT_EQ(c().text, "/srv/dXata");

    c().clear();
    input::handle_paste(app, "/srv/data");
    c().text = "see /srv/data";  // moved as a whole word
    // A cursor in front of the segment must not move when the replacement grows the text by two
    // bytes.
    c().cursor = 0;
    ASSERT_EQ(apply(), 1u);
    EXPECT_EQ(c().text, "see @/srv/data ");
    EXPECT_EQ(c().cursor, 0u);
}

TEST_F(Probing, EightSlots) {
    for (int i = 0; i < 9; ++i) {
        // Clearing the composer does not cancel a probe. The loop does not run in between, so the
        // slots stay taken until apply.
        c().clear();
        input::handle_paste(app, "/srv/data");
    }
    EXPECT_EQ(app.pasted_images->jobs, 8u);  // the ninth made no probe
    EXPECT_EQ(app.in_flight.count(), 8u);
    EXPECT_EQ(apply(8), 8u);
    EXPECT_EQ(app.pasted_images->jobs, 0u);
}

TEST_F(Probing, SubagentViewDropsTheResult) {
    input::handle_paste(app, "/srv/data");
    // The focus changes after the paste and before the result, so the check has to happen when the
    // result is applied. The event is still consumed and counted.
    app.subagents->list.focused = true;
    ASSERT_EQ(apply(), 1u);
    EXPECT_EQ(c().text, "/srv/data");
}

TEST_F(Probing, NoSenderNoProbe) {
    // Without a channel no result could come back, so neither a job slot nor an in-flight guard
    // may be taken.
    app.pasted_images->sender.reset();
    input::handle_paste(app, "/srv/data");
    EXPECT_EQ(app.pasted_images->jobs, 0u);
    EXPECT_EQ(app.in_flight.count(), 0u);
}

TEST_F(Probing, RealFileSystem) {
    // An empty function makes the probe ask the real file system.
    app.pasted_images->exists = {};
    const auto dir = std::filesystem::temp_directory_path() / ("qarv-probe-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    input::handle_paste(app, fifo + " /dev/null");
    ASSERT_EQ(apply(), 1u);  // stat only: a FIFO nobody writes to does not block the probe
    // Both entries exist, but neither is a regular file or a directory, so the text stays.
    EXPECT_EQ(c().text, fifo + " /dev/null");
    c().clear();
    input::handle_paste(app, dir.string());
    ASSERT_EQ(apply(), 1u);
    EXPECT_EQ(c().text, "@" + dir.string() + " ");
    std::filesystem::remove_all(dir);
}

TEST(PasteFiles, FindStandaloneAndShift) {
    // The first "/ab" at 1 is glued to "x", so the search goes on to the one at 5.
    EXPECT_EQ(find_standalone("x/ab /ab", "/ab"), 5u);
    EXPECT_EQ(find_standalone("/ab\t/ab", "/ab"), 0u);
    EXPECT_EQ(find_standalone("a/ab", "/ab"), std::nullopt);
    EXPECT_EQ(find_standalone("/abc", "/ab"), std::nullopt);
    EXPECT_EQ(find_standalone("", ""), std::nullopt);
    // Segment [4, 8) becomes 10 bytes.
    EXPECT_EQ(shift(4, 4, 8, 10), 4u);
    // An offset inside the segment goes to the end of the new text, 4 + 10 = 14. Offsets behind it
    // move by the growth of 6, so 12 becomes 18.
    EXPECT_EQ(shift(6, 4, 8, 10), 14u);
    EXPECT_EQ(shift(8, 4, 8, 10), 14u);
    EXPECT_EQ(shift(12, 4, 8, 10), 18u);
    EXPECT_EQ(shift(2, 4, 8, 10), 2u);
}

}  // namespace
}  // namespace qarv::paste_files
