#include "rt/deliver.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <string>
#include <vector>

#include "rt/inflight.hpp"
#include "rt/spawn.hpp"

namespace qarv::input {
namespace {

struct Event {
    rt::InFlight::Guard guard;
    std::string name;
};

// A loop, its in-flight counter and one feature channel of `capacity`.
struct Loop {
    explicit Loop(std::size_t capacity) {
        auto [tx, rx] = rt::channel<Event>(capacity);
        sender = tx;
        receiver.emplace(std::move(rx));
    }
    void run() {
        io.restart();
        io.poll();
    }
    rt::TaskHandle hand_back(std::string name, std::optional<rt::Sender<Event>> to) {
        return rt::spawn(io.get_executor(), deliver(Event{in_flight.enter(), std::move(name)}, std::move(to)));
    }
    // What the loop does: take one event out and count it off.
    std::optional<std::string> take() {
        auto ev = receiver->try_recv();
        if (!ev) return std::nullopt;
        ev->guard.release();
        return ev->name;
    }

    asio::io_context io;
    rt::InFlight in_flight;
    std::optional<rt::Sender<Event>> sender;
    std::optional<rt::Receiver<Event>> receiver;
};

TEST(Deliver, AFullChannelMakesTheSecondWaitAndBothArriveInOrder) {
    Loop loop(1);
    loop.hand_back("first", loop.sender);
    loop.hand_back("second", loop.sender);
    loop.run();
    EXPECT_EQ(loop.in_flight.count(), 2u);  // both still owed: one queued, one waiting
    EXPECT_EQ(loop.take(), "first");
    EXPECT_EQ(loop.take(), std::nullopt);  // the waiting one has not been given its slot yet
    loop.run();
    EXPECT_EQ(loop.take(), "second");
    EXPECT_EQ(loop.in_flight.count(), 0u);
}

TEST(Deliver, AnEventThatIsNeverQueuedGivesItsCountBack) {
    struct Case {
        const char* name;
        void (*prepare)(Loop&);
        bool with_sender;
    };
    const Case cases[] = {
        {"no sender yet", [](Loop&) {}, false},
        {"the loop has gone", [](Loop& l) { l.receiver.reset(); }, true},
    };
    for (const auto& c : cases) {
        Loop loop(4);
        c.prepare(loop);
        loop.hand_back("lost", c.with_sender ? loop.sender : std::nullopt);
        loop.run();
        EXPECT_EQ(loop.in_flight.count(), 0u) << c.name;
    }
}

TEST(Deliver, AbortedWhileWaitingForASlotGivesTheCountBack) {
    Loop loop(1);
    loop.hand_back("queued", loop.sender);
    auto waiting = loop.hand_back("waiting", loop.sender);
    loop.run();
    waiting.abort();
    loop.run();
    EXPECT_TRUE(waiting.is_finished());
    EXPECT_EQ(loop.in_flight.count(), 1u);  // only the queued event is still owed
    EXPECT_EQ(loop.take(), "queued");
    loop.run();
    EXPECT_EQ(loop.take(), std::nullopt);
    EXPECT_EQ(loop.in_flight.count(), 0u);
}

}  // namespace
}  // namespace qarv::input
