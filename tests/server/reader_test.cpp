#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <span>
#include <stdexcept>

#include "common/log.hpp"
#include "server/reader.hpp"
#include "support/replay_client.hpp"

namespace qarv::server::process::testing {
namespace {

using reader::MAX_FRAME;

// A notification as text: its method, and its params when small.
std::string show(const Notification& n) {
    std::string out = n.method;
    if (!n.params.is_null()) {
        std::string params = json::to_compact(n.params);
        if (params.size() < 200) out += params;
    }
    return out;
}

std::string show_all(const std::vector<Notification>& notes) {
    std::string out;
    for (const auto& n : notes) out += (out.empty() ? "" : " ") + show(n);
    return out;
}

// Methods with repeats folded: "n*512 big*8".
std::string runs(const std::vector<Notification>& notes) {
    std::string out;
    for (std::size_t i = 0; i < notes.size();) {
        std::size_t j = i;
        while (j < notes.size() && notes[j].method == notes[i].method) ++j;
        out += (out.empty() ? "" : " ") + notes[i].method;
        if (j - i > 1) out += "*" + std::to_string(j - i);
        i = j;
    }
    return out;
}

Json raw(const std::string& text) { return Json{{"type", "raw"}, {"text", text}}; }
Json notify(const std::string& method) { return Json{{"type", "notify"}, {"method", method}}; }
Json oversized(std::size_t bytes, bool newline = true) {
    return Json{{"type", "oversized"}, {"bytes", bytes}, {"method", "big"}, {"newline", newline}};
}

struct FramingCase {
    const char* name;
    std::vector<Json> actions;  // played at start; the server exits after them
    const char* delivered;
};

class FramingTest : public ReplayClientTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingTest, FramesAreCutAndRouted) {
    Json actions = Json::array();
    for (const auto& a : GetParam().actions) actions.push_back(a);
    actions.push_back(Json{{"type", "exit"}});
    auto s = start(on_start(actions));
    EXPECT_EQ(show_all(run(until_disconnected(s.notifications))), GetParam().delivered);
}

const std::string kA = R"({"jsonrpc":"2.0","method":"a"})";

INSTANTIATE_TEST_SUITE_P(
    Cases, FramingTest,
    ::testing::Values(
        FramingCase{"cr_cr_lf_and_blank_lines",
                    {raw(kA + "\r\r\n"), raw("\r\n"), raw(" \t \n"), raw("{\"method\":\"b\"}\r\n")},
                    "a b __server_disconnected"},
        FramingCase{"split_across_reads",
                    {raw(R"({"jsonrpc":"2.0","me)"), Json{{"type", "wait"}, {"ms", 200}}, raw("thod\":\"a\"}\n")},
                    "a __server_disconnected"},
        FramingCase{"last_frame_without_newline", {notify("b"), raw(kA)}, "b a __server_disconnected"},
        FramingCase{"skipped_frames",
                    {Json{{"type", "garbage"}}, Json{{"type", "noIdNoMethod"}}, raw(R"({"id":"1","result":{}})" "\n"),
                     raw(R"({"id":null,"method":"n"})" "\n")},
                    "n __server_disconnected"},
        FramingCase{"invalid_utf8_replaced", {Json{{"type", "invalidUtf8"}, {"method", "u"}}},
                    "u{\"text\":\"bad \xEF\xBF\xBD\xEF\xBF\xBD bytes\"} __server_disconnected"},
        FramingCase{"frame_of_max_size", {oversized(MAX_FRAME), notify("after")},
                    "big after __server_disconnected"},
        FramingCase{"frame_one_byte_over", {oversized(MAX_FRAME + 1), notify("after")}, "__server_disconnected"},
        FramingCase{"tail_of_max_size_waits", {oversized(MAX_FRAME, false), raw("\n"), notify("after")},
                    "big after __server_disconnected"},
        FramingCase{"tail_one_byte_over", {oversized(MAX_FRAME + 1, false), raw("\n"), notify("after")},
                    "__server_disconnected"}),
    [](const auto& info) { return std::string(info.param.name); });

// A fixture whose "ping" reply comes after `before`.
Json ping_after(const Json& before) {
    return Json{{"replies", Json::array({Json{{"method", "ping"}, {"result", Json::object()}, {"before", before}}})}};
}

using BackPressureTest = ReplayClientTest;

// Nobody reads the queue: 512 notifications fill it, the rest are parked, the reply
// still reaches its request, and every notification arrives in order once read.
TEST_F(BackPressureTest, ParkedNotificationsKeepOrderAndRepliesOvertake) {
    Json before = Json::array();
    for (int i = 0; i < 600; ++i) before.push_back(Json{{"type", "notify"}, {"method", "n"}, {"params", {{"i", i}}}});
    auto s = start(ping_after(before));
    EXPECT_EQ(run(s.client->request("ping", Json::object())), Json::object());
    EXPECT_EQ(s.notifications.size(), kNotificationCapacity);
    s.client->close_stdin();
    auto notes = run(until_disconnected(s.notifications));
    ASSERT_EQ(runs(notes), "n*600 __server_disconnected");
    for (int i = 0; i < 600; ++i) EXPECT_EQ(notes[i].params, (Json{{"i", i}}));
    EXPECT_FALSE(s.server_closed.borrow());
}

struct BacklogCase {
    const char* name;
    int big;  // 1 MiB notifications parked behind a full queue
    const char* ping;
    const char* delivered;
};

class BacklogCapTest : public ReplayClientTest, public ::testing::WithParamInterface<BacklogCase> {};

// The parked text may reach 8 MiB exactly; one notification more is a protocol error
// that ends the connection, and what was parked is never delivered.
TEST_P(BacklogCapTest, CapEndsTheConnection) {
    const BacklogCase& c = GetParam();
    Json before = Json::array();
    before.push_back(Json{{"type", "repeat"}, {"count", kNotificationCapacity}, {"actions", {notify("n")}}});
    for (int i = 0; i < c.big; ++i) before.push_back(oversized(1024 * 1024));
    auto s = start(ping_after(before));
    Reply ping = run(s.client->request_err("ping", Json::object()));
    EXPECT_EQ(ping ? json::to_compact(*ping) : ping.error().text(), c.ping);
    s.client->close_stdin();
    EXPECT_EQ(runs(run(until_disconnected(s.notifications))), c.delivered);
}

INSTANTIATE_TEST_SUITE_P(Cases, BacklogCapTest,
                         ::testing::Values(BacklogCase{"exactly_the_cap", 8, "{}", "n*512 big*8 __server_disconnected"},
                                           BacklogCase{"over_the_cap", 9, "[transport] app-server closed",
                                                       "n*512 __server_disconnected"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A log pipeline that throws on the records of one target, so that whatever logs
// there fails half-way, as a handler that throws would.
class ThrowingLogTarget {
public:
    explicit ThrowingLogTarget(std::string_view target) : previous_(log::current_sink()) {
        target_ = target;
        log::set_sink(&kSink);
    }
    ~ThrowingLogTarget() { log::set_sink(previous_); }

private:
    static void dispatch(log::Level, std::string_view target, std::string_view message,
                         std::span<const log::Field>) {
        if (target == target_) throw std::runtime_error(std::string(message));
    }
    static bool enabled(log::Level, std::string_view) noexcept { return true; }

    static inline std::string_view target_;
    static constexpr log::Sink kSink{&dispatch, &enabled};
    const log::Sink* previous_;
};

using ReaderEndTest = ReplayClientTest;

// The callback handler throws while routing a server request: the connection still
// ends in order, and no caller waits for ever.
TEST_F(ReaderEndTest, EndStepsRunWhenAFrameHandlerThrows) {
    ThrowingLogTarget failing("qarv_rs::server::callback");
    auto s = start(Json::parse(R"({"replies":[{"method":"slow","noReply":true,
        "then":[{"type":"raw","text":"{\"id\":7,\"method\":\"callback/call\",\"params\":{}}\n"}]}]})"));
    auto slot = *s.client->send_now("slow", Json::object());
    EXPECT_EQ(methods(run(until_disconnected(s.notifications))), "__server_disconnected");
    auto got = slot.try_recv();
    ASSERT_TRUE(got && !*got);
    EXPECT_EQ(got->error().text(), "app-server closed");
    EXPECT_TRUE(s.server_closed.borrow());
    EXPECT_EQ(s.client->connection()->pending.size(), 0u);
}

// The flush tick is armed only while something is parked: a quiet connection
// wakes nothing; three notifications into a queue of one park two, which the
// tick moves in as room comes; once none is parked the reader sleeps again.
TEST(FlushTickTest, RunsOnlyWhileSomethingIsParked) {
    asio::io_context io;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    auto [tx, rx] = rt::channel<Notification>(1);
    auto [closed_tx, closed_rx] = rt::watch<bool>(io.get_executor(), false);
    auto [writer_tx, writer_rx] = rt::channel<WriterItem>(rt::kUnbounded);
    reader::spawn(io.get_executor(), asio::posix::stream_descriptor(io, fds[0]), tx, std::make_shared<Connection>(),
                  writer_tx, std::move(closed_tx));
    auto handlers_run_for = [&io](std::chrono::milliseconds d) {
        io.restart();
        return io.run_for(d);
    };
    handlers_run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(handlers_run_for(std::chrono::milliseconds(200)), 0u) << "a quiet reader woke";

    const std::string three = R"({"method":"a"})" "\n" R"({"method":"b"})" "\n" R"({"method":"c"})" "\n";
    ASSERT_EQ(::write(fds[1], three.data(), three.size()), static_cast<ssize_t>(three.size()));
    std::string got;
    for (int i = 0; i < 200 && got.size() < 3; ++i) {
        handlers_run_for(std::chrono::milliseconds(25));
        if (auto n = rx.try_recv()) got += n->method;
    }
    EXPECT_EQ(got, "abc") << "the parked notifications were not moved in";
    EXPECT_EQ(handlers_run_for(std::chrono::milliseconds(200)), 0u) << "the tick stayed armed with nothing parked";
    ::close(fds[1]);
    for (int i = 0; i < 100 && !closed_rx.borrow(); ++i) handlers_run_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(closed_rx.borrow());
}

// Frames cut from a buffer fed in pieces.
TEST(NextFrameTest, CutsCompleteLinesOnly) {
    reader::ReadBuffer buf;
    std::vector<std::string> frames;
    for (std::string_view piece : {"ab", "c\r\r\nde\n", "\n", "f\rg", "\r\n"}) {
        buf.append(piece);
        while (auto f = reader::next_frame(buf)) frames.push_back(*f);
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"abc", "de", "", "f\rg"}));
    EXPECT_TRUE(buf.empty());
    // A frame that is the whole buffer is decoded the same way.
    buf.append("x\xE2\x82\r\n");
    EXPECT_EQ(reader::next_frame(buf), std::optional<std::string>("x\xEF\xBF\xBD"));
    buf.append("y\n");
    EXPECT_EQ(reader::next_frame(buf), std::optional<std::string>("y")) << "the buffer is usable after handing its bytes over";
    EXPECT_TRUE(buf.empty());
}

// Frame text is decoded before its byte count is taken: a cut sequence is one U+FFFD.
TEST(FrameTextTest, InvalidSequencesBecomeOneReplacementEach) {
    EXPECT_EQ(reader::frame_text("{\"t\":\"\xE2\x82\"}\r"), "{\"t\":\"\xEF\xBF\xBD\"}");
    EXPECT_EQ(reader::frame_text("\xF0\x9F\x98 \x80\r\r"), "\xEF\xBF\xBD \xEF\xBF\xBD");
}

}  // namespace
}  // namespace qarv::server::process::testing
