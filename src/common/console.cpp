/*
 * Turns environment settings and the kind of output stream into escape codes, and builds and
 * prints the error line. TERM and COLORTERM pass through one normalizing step before they are
 * compared, while NO_COLOR is tested as it stands. Text from outside is cleaned on its own before
 * it joins the styling, so the cleaning cannot strip the codes added here.
 */
#include "common/console.hpp"

#include <unistd.h>

#include "common/clean.hpp"
#include "common/text.hpp"

namespace qarv::console {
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

}  // namespace

void write_all(std::FILE* stream, std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

bool is_terminal(std::FILE* stream) {
    if (stream == nullptr) return false;
    const int fd = ::fileno(stream);
    // The descriptor test comes first because fileno gives -1 for a stream that has no descriptor.
    return fd >= 0 && ::isatty(fd) == 1;
}

std::string outside_text(std::string_view text, bool terminal) {
    return terminal ? clean::for_terminal(text) : std::string(text);
}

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
    // The part after the last dash decides: "xterm-256color" gives "256color" and the rich form,
    // while "xterm" has no dash, is compared whole and gets the basic form.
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
    // color_span does not look at NO_COLOR, so it is tested here; when it is set, code stays empty
    // and the plain prefix is used.
    if (!no_color(env)) code = color_span(stdout_is_terminal, kRed, kRed, env);
    std::string line;
    if (code) {
        line.append(*code).append("Error:").append(kReset).append(" ");
    } else {
        line = "Error: ";
    }
    line.append(outside_text(message, stdout_is_terminal)).append("\n");
    return line;
}

void print_error(std::string_view message) { write_all(stdout, error_line(message, is_terminal(stdout))); }

}  // namespace qarv::console
