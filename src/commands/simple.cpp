#include "commands/simple.hpp"

#include "commands/submission.hpp"
#include "event_loop/app.hpp"
#include "transcript/local.hpp"

namespace qarv::commands::simple {

void add_text(app::App& app, std::string_view markdown) {
    transcript::local::add_command_result(app.view.transcript, submission::new_message_id(), markdown);
}

std::string whoami_text(const post_ready::AccountReads& reads) {
    return "Identity: `" + reads.identity.dump() + "`\n\nAccount: `" + reads.account.dump() + "`";
}

}  // namespace qarv::commands::simple
