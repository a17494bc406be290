/*
 * Routes a command to the function that carries it out. run_command first does the steps shared by
 * all commands (composer, telemetry, echo) and then compares the name with a chain of literals, so
 * it needs the canonical lower-case name, as commands::parse returns it, and not an alias. The
 * line is passed beside the name because the arguments exist only there; command_args cuts them
 * out. The result tells the caller whether to quit.
 */
#include "commands/dispatch.hpp"

#include <fmt/format.h>

#include "commands/clear.hpp"
#include "commands/compact.hpp"
#include "commands/provider_auth.hpp"
#include "commands/retry.hpp"
#include "commands/simple.hpp"
#include "commands/stress.hpp"
#include "commands/submission.hpp"
#include "common/message_id.hpp"
#include "common/text.hpp"
#include "config/config.hpp"
#include "config/log_level_picker.hpp"
#include "config/model_picker.hpp"
#include "config/theme_picker.hpp"
#include "config/thinking_picker.hpp"
#include "config/voice_app.hpp"
#include "event_loop/app.hpp"
#include "mcp/mcp.hpp"
#include "observability/telemetry.hpp"
#include "qarv_code_project/qarv_code_project.hpp"
#include "resume_picker/resume_picker.hpp"
#include "rewind/rewind.hpp"
#include "teleport/teleport.hpp"
#include "transcript/local.hpp"
#include "ui/toast/toast.hpp"
#include "event_loop/overlays.hpp"
#include "event_loop/view.hpp"
#include "server/process.hpp"

namespace qarv::commands::dispatch {

// Expects the command at the very start of the line, since everything after the first white space
// counts as arguments.
std::string command_args(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        // The byte length of the white space at this position, zero when there is none; it may be
        // more than one byte. In "/retry  go on " the first is at 6 with length 1, and the
        // remaining " go on " is trimmed to "go on".
        const std::size_t n = text::leading_space_len(line.substr(i));
        if (n > 0) return std::string(text::trim(line.substr(i + n)));
    }
    return "";
}

void not_implemented(app::App& app, std::string_view name) {
    ui::notice::show_with_severity(app.overlays->notice, fmt::format("Command {} is not implemented", name), 4, 0);
}

bool run_command(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded,
                 std::string_view name, const std::string& line) {
    // Runs before any action, so the line is recorded even when the command turns out not to be
    // implemented.
    submission::clear_and_remember(app, line);
    telemetry::slash_command_used(app, name, "builtin");
    if (name != "/resume") {
        std::string echo_id = message_id::make();
        transcript::local::add_message(app.view->transcript, echo_id, "command", line);
        // A retry has two steps: this one needs the id of the echo just added, and start_retry in
        // the chain below does the rest with the arguments.
        if (name == "/retry") retry::begin(app, echo_id);
    }

    // Handlers get the typed text in one of three ways: the whole line where they cut out the
    // arguments themselves (/clear, /compact, /rename), the result of command_args (/stress, /mcp,
    // /retry), or not at all, in which case extra words are ignored.
    if (name == "/help") {
        simple::add_text(app, simple::help_text());
    } else if (name == "/config") {
        config::open(app, client, loaded);
    } else if (name == "/model") {
        model_picker::open(app, client);
    } else if (name == "/thinking") {
        thinking_picker::open(app, client);
    } else if (name == "/reload") {
        simple::reload_config(app, client);
    } else if (name == "/clear") {
        // Empties the transcript, including the echo added above, and writes its own entry for the
        // command.
        clear::clear_history(app, client, line);
    } else if (name == "/copy") {
        simple::copy_last_agent_message(app);
    } else if (name == "/log") {
        simple::read_log(app, client);
    } else if (name == "/log-level") {
        log_level_picker::open(app, client);
    } else if (name == "/stress") {
        stress::toggle(app, client, command_args(line));
    } else if (name == "/compact") {
        compact::start_compact(app, client, line);
    } else if (name == "/exit") {
        // Nothing is shut down here; the caller has to act on the result. The use and the echo are
        // already recorded.
        return true;
    } else if (name == "/status") {
        provider_auth::status(app, client);
    } else if (name == "/whoami") {
        simple::whoami(app, client);
    } else if (name == "/resume") {
        resume_picker::open(app, client);
    } else if (name == "/rename") {
        simple::rename_session(app, client, line);
    } else if (name == "/mcp") {
        mcp::show(app, client, command_args(line));
    } else if (name == "/voice") {
        voice_app::open(app, client);
    } else if (name == "/rewind") {
        rewind::start(app, client);
    } else if (name == "/retry") {
        retry::start_retry(app, client, command_args(line));
    } else if (name == "/data-retention") {
        simple::add_text(app, simple::data_retention_text());
    } else if (name == "/theme") {
        theme_picker::open(app, client);
    } else if (name == "/teleport") {
        teleport::command(app, client);
    } else if (name == "/remote-project") {
        qarv_code_project::open(app, client);
    } else {
        // "/debug", "/proxy-setup", "/dorsquinstall", "/undorsquinstall" and "/loop"
        // (a "/loop" line is a prompt and never comes here).
        not_implemented(app, name);
    }
    // Means "keep running", not "failed": unknown names end here too, after their notice. Some
    // handlers have only started a task by now, as /clear and /compact do, and their results
    // arrive later as events.
    return false;
}

}  // namespace qarv::commands::dispatch
