#include "theme_detection/live.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "observability/log.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "theme_detection/unix.hpp"
#include "ui/theme/theme.hpp"
#include "utils/startup_cache.hpp"

namespace qarv::theme_detection::live {
namespace {

constexpr std::string_view kTarget = "qarv_rs::theme_detection";

std::optional<std::string_view>& settled_theme() {
    static std::optional<std::string_view> theme;
    return theme;
}

// "auto" is showing the guess: the configured name is "auto" or names no
// built-in theme (both show the detected one), and nothing has changed it since.
bool auto_showing(std::string_view configured, std::string_view guess) {
    namespace registry = ui::theme::registry;
    if (registry::index_of(configured) && configured != "auto") return false;
    return registry::index_of(guess) == registry::active_index();
}

// The desktop's preference, asked on a thread of its own that shares only a
// DesktopQuery with the loop, which looks at it every few milliseconds. A run
// may end while the desktop is still being asked (up to a second): a reply
// posted to the loop, as a blocking pool's is, would then reach an io_context
// that is gone.
struct DesktopQuery {
    std::mutex mutex;
    std::optional<Answer> answer;
};
constexpr std::chrono::milliseconds kDesktopPoll{10};

asio::awaitable<Answer> ask_desktop() {
    auto query = std::make_shared<DesktopQuery>();
    try {
        std::thread([query] {
            Answer answer = unix::detect_system_preferred_dark();
            std::lock_guard lock(query->mutex);
            query->answer = answer;
        }).detach();
    } catch (const std::system_error& e) {
        observability::log(observability::Level::Warn, kTarget, "desktop theme not asked",
                           {{"err", std::string(e.what())}});
        co_return std::nullopt;
    }
    for (;;) {
        {
            std::lock_guard lock(query->mutex);
            if (query->answer) co_return *query->answer;
        }
        co_await rt::sleep_for(kDesktopPoll);
    }
}

}  // namespace

std::string_view first_guess(const std::optional<std::string>& cached) {
    if (cached && *cached == kLightTheme) return kLightTheme;
    return kDarkTheme;
}

std::optional<std::string_view> settled() { return settled_theme(); }

Detection::Detection(std::string configured, std::string_view guess)
    : configured_(std::move(configured)), guess_(guess) {}

Detection::~Detection() {
    if (tty_ >= 0) ::close(tty_);
}

terminal_events::ColourReplies Detection::replies() {
    return [weak = weak_from_this()](std::string_view reply) {
        if (auto self = weak.lock()) self->on_reply(reply);
    };
}

void Detection::on_reply(std::string_view reply) {
    // Only the first reply to our own query counts, and only while it is
    // awaited; later ones are swallowed by the filter all the same.
    if (!asked_ || !wait_) return;
    asked_ = false;
    terminal_ = classify_osc11_response(reply);
    wait_->cancel();
}

void Detection::start(const asio::any_io_executor& ex, terminal_events::EventSender repaint) {
    if (started_ || settled_theme()) return;
    started_ = true;
    wait_.emplace(ex);
    if (!unix::inside_multiplexer()) {
        tty_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        asked_ = tty_ >= 0 && unix::send_query(tty_);
    }
    rt::spawn(ex, resolve(std::move(repaint)));
}

asio::awaitable<void> Detection::resolve(terminal_events::EventSender repaint) {
    auto self = shared_from_this();
    if (asked_) {
        wait_->expires_after(unix::kReplyLimit);
        co_await wait_->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        asked_ = false;  // a reply after the limit no longer counts
    }
    Answer answer = terminal_;
    if (!answer) answer = co_await ask_desktop();
    const std::string_view theme = (answer && !*answer) ? kLightTheme : kDarkTheme;
    settled_theme() = theme;

    const bool switch_now = theme != guess_ && auto_showing(configured_, guess_);
    ui::theme::registry::set_auto(theme);
    if (switch_now) {
        if (auto index = ui::theme::registry::index_of(theme)) ui::theme::registry::set_active_index(*index);
        winsize ws{};
        const int fd = tty_ >= 0 ? tty_ : STDOUT_FILENO;
        if (::ioctl(fd, TIOCGWINSZ, &ws) == 0) (void)co_await repaint.send(tui::Resize{ws.ws_col, ws.ws_row});
    }
    if (auto written = utils::startup_cache::StartupConfig::remember_auto_theme(theme); !written) {
        observability::log(observability::Level::Warn, kTarget, "automatic theme not cached",
                           {{"err", written.error().full()}});
    }
}

std::shared_ptr<Detection> prepare(std::string_view configured, const std::optional<std::string>& cached) {
    const std::string_view guess = first_guess(cached);
    ui::theme::prepare_active(configured, guess);
    return std::make_shared<Detection>(std::string(configured), guess);
}

}  // namespace qarv::theme_detection::live
