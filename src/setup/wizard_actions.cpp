/*
 * Carries out the Actions the wizard returns and decides when it ends: an empty result keeps it
 * running, a Close ends it. A key, typed or from the browser, goes through submit_api_key, which
 * stores it, and then submit_choices, which may look up tenant addresses before sending the
 * configuration and theme. Storing comes first, so a failed store call leaves the choices unsent.
 * The sign-in slot is shared between actions, and stop_sign_in empties it before a new task takes
 * it. onboarding_finished turns the Close into output and a verdict.
 */
#include "setup/wizard_actions.hpp"

#include <asio/this_coro.hpp>

#include "config/theme_picker.hpp"
#include "credentials/auth/rpc.hpp"
#include "common/secrets.hpp"
#include "credentials/auth/whoami.hpp"
#include "observability/log.hpp"
#include "server/process.hpp"
#include "setup/exit.hpp"
#include "setup/wizard/locations.hpp"
#include "setup/wizard/submit.hpp"
#include "terminal/clipboard.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::setup::wizard_actions {

using namespace ::qarv::setup::wizard;

namespace {

using observability::Level;
constexpr std::string_view kTarget = "qarv_rs::setup::wizard::actions";

// The separator goes before each part except the first: "a" and "b" with "; " give "a; b", and an
// empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += sep;
        out += parts[i];
    }
    return out;
}

asio::awaitable<std::optional<Close>> start_sign_in(OnboardingState& state, SignInSlot& slot,
                                                    const ActionDeps& deps) {
    // Aborts an earlier task first, so a retry doesn't leave two running for the same screen.
    stop_sign_in(slot);
    auto ex = co_await asio::this_coro::executor;
    const auto& provider = state.context.provider;
    slot.emplace(deps.start_sign_in(ex, provider.browser_auth_base_url.value_or(""),
                                    provider.browser_auth_api_base_url.value_or(""),
                                    provider.browser_auth_allow_origin_rewrite,
                                    state.context.enable_system_trust_store));
    // A fresh state drops the last attempt's address, status and Failure variant, which would
    // otherwise stay through a retry.
    state.sign_in = sign_in::BrowserSignInState{};
    state.sign_in.running = true;
    observability::log(Level::Info, kTarget, "browser sign-in started from onboarding");
    co_return std::nullopt;
}

}  // namespace

const ActionDeps& default_action_deps() {
    // Static storage keeps the returned reference valid for coroutines that hold deps across a
    // co_await.
    static const ActionDeps deps{
        [](const asio::any_io_executor& ex, std::string_view base, std::string_view api, bool rewrite, bool trust) {
            return credentials::auth::browser_sign_in::spawn(ex, base, api, rewrite, trust);
        },
        [](std::string_view text) { return clipboard::copy_to_clipboard(text); },
        process_env(),
    };
    return deps;
}

void stop_sign_in(SignInSlot& sign_in) {
    if (!sign_in) return;
    sign_in->abort();
    sign_in.reset();
}

asio::awaitable<std::optional<Close>> handle_onboarding_action(Action action, OnboardingState& state,
                                                              SignInSlot& sign_in, server::process::Client& client,
                                                              const ActionDeps& deps) {
    if (action.is<Action::Cancel>()) {
        stop_sign_in(sign_in);
        close(state);
        co_return Close{Close::Cancelled{}};
    }
    if (const auto* choose = std::get_if<Action::ChooseTheme>(&action.kind)) {
        const auto& names = theme_picker::options();
        // The theme and theme_chosen are set together; an index out of range leaves both as they
        // were.
        if (choose->index < names.size()) {
            ui::theme::set_active(names[choose->index]);
            state.theme_chosen = true;
        }
        co_return std::nullopt;
    }
    if (action.is<Action::StartBrowserSignIn>() || action.is<Action::RetrySignIn>()) {
        co_return co_await start_sign_in(state, sign_in, deps);
    }
    if (action.is<Action::CancelSignIn>()) {
        stop_sign_in(sign_in);
        // Only the running flag changes; address and status stay until the next start_sign_in
        // resets them.
        state.sign_in.running = false;
        co_return std::nullopt;
    }
    if (action.is<Action::CopySignInUrl>()) {
        // The copy's result is ignored: the address is shown as text either way, so it can be read
        // even if the copy fails.
        if (state.sign_in.url) {
            (void)deps.copy(*state.sign_in.url);
            state.sign_in.url_shown = true;
            state.sign_in.url_copied = true;
        }
        co_return std::nullopt;
    }
    // The other kinds have returned by now, and std::get throws on a mismatch, so a new Action
    // kind needs its branch above this line. The key is moved out of the action parameter, which
    // the coroutine owns.
    auto& submit = std::get<Action::SubmitApiKey>(action.kind);
    co_return co_await submit_api_key(state, client, std::move(submit.key), deps);
}

asio::awaitable<Close> submit_api_key(OnboardingState& state, server::process::Client& client, std::string key,
                                      const ActionDeps& deps) {
    // A typed key is a credential from here on: an app-server error or a
    // tenant lookup that echoes it must not carry it into the log.
    secrets::remember(key);
    const bool custom_domain = context::configured_custom_domain(state.context.provider).has_value();
    auto stored = co_await credentials::auth::rpc::store_credential(client, state.context.provider.name, key, custom_domain);
    if (!stored) {
        // MethodNotFound means the app-server doesn't know the call, so it is reported as
        // unsupported rather than failed.
        if (stored.error().kind == credentials::auth::rpc::SetupCallError::Kind::MethodNotFound) co_return Close{Close::Unsupported{}};
        observability::log(Level::Error, kTarget, "setup/store-credential failed", {{"error", stored.error().message}});
        co_return Close{Close::Failed{stored.error().message}};
    }
    std::vector<std::string> messages;
    switch (stored->kind) {
        // Ends the wizard before the choices are sent, while a SaveError only adds a warning and
        // goes on.
        case credentials::auth::rpc::StoreOutcome::Kind::EnvVarError:
            co_return Close{Close::EnvVarError{stored->detail}};
        case credentials::auth::rpc::StoreOutcome::Kind::SaveError:
            observability::log(Level::Warn, kTarget, "could not save API key", {{"error", stored->detail}});
            messages.push_back(exit::save_warning_message(stored->detail));
            break;
        case credentials::auth::rpc::StoreOutcome::Kind::Completed:
            break;
    }
    co_return co_await submit_choices(state, client, std::move(key), std::move(messages), deps);
}

asio::awaitable<Close> submit_choices(OnboardingState& state, server::process::Client& client, std::string key,
                                      std::vector<std::string> messages, const ActionDeps& deps) {
    auto& ctx = state.context;
    // The lookup runs only if the console differs from the default and the context no longer
    // matches the launch snapshot; otherwise the addresses stay as they are and the key isn't used
    // here.
    if (ctx.console_base_url != locations::kDefaultConsoleUrl && !context::matches_launch_snapshot(ctx, state.launch)) {
        auto [provider, qarv_base] = co_await credentials::auth::whoami::resolve_tenant_domains(
            ctx.provider, ctx.console_base_url, std::move(key), ctx.qarv_base_url, ctx.enable_system_trust_store,
            deps.env);
        // Written back before submit::choices reads the context below, or the request would carry
        // the addresses from before the lookup.
        ctx.provider = std::move(provider);
        ctx.qarv_base_url = std::move(qarv_base);
    }
    auto submitted = co_await credentials::auth::rpc::submit_choices(client, submit::choices(state));
    if (!submitted) {
        if (submitted.error().kind == credentials::auth::rpc::SetupCallError::Kind::MethodNotFound)
            co_return Close{Close::Unsupported{}};
        observability::log(Level::Error, kTarget, "setup/submit-choices failed",
                           {{"error", submitted.error().message}});
        co_return Close{Close::Failed{submitted.error().message}};
    }
    // Not fatal: the failures are joined into one warning and setup still completes.
    if (submitted->kind == credentials::auth::rpc::SubmitOutcome::Kind::ProviderConfigError) {
        const std::string failures = join(submitted->failures, "; ");
        observability::log(Level::Warn, kTarget, "could not persist provider config", {{"error", failures}});
        messages.push_back(exit::provider_config_warning(failures));
    }
    close(state);
    co_return Close{Close::Completed{std::move(messages)}};
}

SetupVerdict onboarding_finished(Close close) {
    // The visitor takes a mutable reference so the messages can be moved out of close, which this
    // function owns. The last branch handles BootEnded; a new Close kind would land there too and
    // fail to compile without a matching boot member.
    return std::visit(
        [](auto& c) -> SetupVerdict {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Close::Cancelled>) {
                exit::print_setup_cancelled();
                return SetupVerdict{SetupVerdict::Exit{0}};
            } else if constexpr (std::is_same_v<C, Close::Completed>) {
                return SetupVerdict{SetupVerdict::Completed{std::move(c.messages)}};
            } else if constexpr (std::is_same_v<C, Close::EnvVarError>) {
                exit::print_env_var_error(c.detail);
                return SetupVerdict{SetupVerdict::Exit{1}};
            } else if constexpr (std::is_same_v<C, Close::Unsupported>) {
                exit::print_setup_unavailable(kUnsupportedReason);
                return SetupVerdict{SetupVerdict::Exit{1}};
            } else if constexpr (std::is_same_v<C, Close::Failed>) {
                exit::print_setup_failed(c.message);
                return SetupVerdict{SetupVerdict::Exit{1}};
            } else {
                c.boot.print_failure();
                return SetupVerdict{SetupVerdict::Exit{1}};
            }
        },
        close.kind);
}

}  // namespace qarv::setup::wizard_actions
