#include "entry/session_exit.hpp"

#include <unistd.h>

#include <cstdio>

#include "event_loop/app.hpp"
#include "common/text.hpp"
#include "rt/race.hpp"
#include "server/process.hpp"

namespace qarv::session_exit {
namespace {

// The variable trimmed and lower-cased (ASCII); unset or not valid text is empty.
std::string normalized(const EnvLookup& env, std::string_view name) {
    auto value = env(name);
    if (!value || !text::is_valid_utf8(*value)) return {};
    std::string out(text::trim(*value));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void write_all(std::FILE* stream, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

}  // namespace

bool no_color(const EnvLookup& env) {
    auto value = env("NO_COLOR");
    return value && !value->empty() && text::is_valid_utf8(*value);
}

bool dumb_term(const EnvLookup& env) {
    std::string term = normalized(env, "TERM");
    return term == "dumb" || term == "unknown";
}

std::optional<std::string_view> color_span(bool enabled, std::string_view rich, std::string_view basic,
                                           const EnvLookup& env) {
    if (!enabled || dumb_term(env)) return std::nullopt;
    std::string colorterm = normalized(env, "COLORTERM");
    if (colorterm == "24bit" || colorterm == "truecolor") return rich;
    std::string term = normalized(env, "TERM");
    std::size_t dash = term.rfind('-');
    std::string_view last = dash == std::string::npos ? std::string_view(term) : std::string_view(term).substr(dash + 1);
    if (last == "kitty" || last == "256color") return rich;
    return basic;
}

std::optional<std::string_view> orange_span(bool enabled, const EnvLookup& env) {
    if (!enabled) return std::nullopt;
    if (no_color(env)) return kBold;
    return color_span(true, kOrangeRich, kOrangeBasic, env);
}

bool colors_enabled(bool is_terminal, const EnvLookup& env) {
    return is_terminal && !dumb_term(env) && !no_color(env);
}

std::string error_line(std::string_view message, bool stdout_is_terminal, const EnvLookup& env) {
    std::optional<std::string_view> code;
    if (!no_color(env)) code = color_span(stdout_is_terminal, kRed, kRed, env);
    std::string line;
    if (code) {
        line.append(*code).append("Error:").append(kReset).append(" ");
    } else {
        line = "Error: ";
    }
    line.append(message).append("\n");
    return line;
}

void print_error(std::string_view message) { write_all(stdout, error_line(message, ::isatty(STDOUT_FILENO) == 1)); }

std::string format_session_usage(const TokenUsage& usage) {
    using qarv::text::thousands;
    return "Total tokens used this session: input=" + thousands(usage.input) + " output=" + thousands(usage.output) +
           " (total=" + thousands(usage.input + usage.output) + ")";
}

std::string session_resume_message(const std::optional<ExitSummary>& summary,
                                   std::optional<std::string_view> highlight) {
    if (!summary || !summary->session_id) return {};
    // The resume command carries the whole id: the app-server resolves sessions
    // by their exact id, so a shortened one would not resume anything.
    const std::string& id = *summary->session_id;
    std::string out = "\n" + format_session_usage(summary->usage) + "\n\n";
    if (highlight) {
        out.append("To continue this session, run: ").append(*highlight).append("qarv --continue").append(kReset);
        out.append("\nOr: ").append(*highlight).append("qarv --resume ").append(id).append(kReset).append("\n");
    } else {
        out += "To continue this session, run: qarv --continue\nOr: qarv --resume " + id + "\n";
    }
    return out;
}

void print_session_resume_message(const std::optional<ExitSummary>& summary) {
    std::optional<std::string_view> highlight;
    if (::isatty(STDOUT_FILENO) == 1 && !dumb_term()) highlight = orange_span(true);
    std::string text = session_resume_message(summary, highlight);
    if (!text.empty()) write_all(stdout, text);
}

bool log_resumable(const nlohmann::ordered_json& result) {
    using Pointer = nlohmann::ordered_json::json_pointer;
    auto is_true = [&](const char* at) {
        const Pointer p(at);
        return result.contains(p) && result.at(p).is_boolean() && result.at(p).get<bool>();
    };
    return result.is_object() && is_true("/log/enabled") && is_true("/log/persisted");
}

asio::awaitable<bool> is_resumable(server::process::Client& client, std::string session_id,
                                   std::chrono::milliseconds limit) {
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    params["sessionId"] = std::move(session_id);
    auto reply = co_await rt::timeout(limit, client.request_err("session/log/read", std::move(params)));
    co_return reply && *reply && log_resumable(**reply);
}

CurrentUsage current_usage(const app::App& app) {
    const auto& s = app.stats;
    return {s.session_prompt_tokens, s.session_completion_tokens, s.session_prompt_tokens + s.session_completion_tokens};
}

TokenUsage usage_since_baseline(const app::App& app) {
    if (!app.usage_baseline) return {};
    const auto now = current_usage(app);
    const auto& base = *app.usage_baseline;
    TokenUsage usage;
    usage.input = now.input > base.prompt ? now.input - base.prompt : 0;
    usage.output = now.output > base.completion ? now.output - base.completion : 0;
    return usage;
}

asio::awaitable<ExitSummary> exit_summary(const app::App& app, server::process::Client& client) {
    ExitSummary summary;
    summary.usage = usage_since_baseline(app);
    const auto& id = app.session.id;
    if (!id) co_return summary;
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    params["sessionId"] = *id;
    std::string method = "session/log/read";
    auto read = client.request_err(std::move(method), std::move(params));
    auto reply = co_await rt::timeout(kLogReadLimit, std::move(read));
    if (reply && *reply && log_resumable(**reply)) summary.session_id = *id;
    co_return summary;
}

}  // namespace qarv::session_exit
