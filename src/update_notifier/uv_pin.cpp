/*
 * Looks for an exact version pin that would hold an upgrade back. The data goes from this
 * install's receipt to the program's entry in it, then to that entry's specifier, which is
 * searched clause by clause. A step that finds nothing ends the search with none, and so does a
 * target that does not parse.
 */
#include "update_notifier/uv_pin.hpp"

#include "common/text.hpp"
#include "update_notifier/pep440.hpp"
#include "update_notifier/uv_oracle.hpp"

namespace qarv::update_notifier::uv_pin {

std::optional<std::string> blocking_pin_in_specifier(std::string_view specifier, std::string_view target) {
    const auto wanted = pep440::parse_pep440_version(target);
    if (!wanted) return std::nullopt;
    while (true) {
        const auto comma = specifier.find(',');
        const std::string_view clause = qarv::text::trim(specifier.substr(0, comma));
        std::size_t op = 0;
        // The longer operator is tested first: "===1.5" also begins with "==", and cutting only
        // two characters would leave "=1.5" to parse.
        if (clause.substr(0, 3) == "===")
            op = 3;
        else if (clause.substr(0, 2) == "==")
            op = 2;
        if (op > 0) {
            // Versions are compared parsed, not as text; a pin that does not parse is passed over.
            const auto pinned = pep440::parse_pep440_version(qarv::text::trim(clause.substr(op)));
            if (pinned && *pinned != *wanted) return std::string(clause);
        }
        if (comma == std::string_view::npos) return std::nullopt;
        specifier.remove_prefix(comma + 1);
    }
}

std::optional<std::string> blocking_pin_from_receipt(std::string_view receipt, std::string_view target) {
    const auto requirement = uv_oracle::program_requirement(receipt);
    if (!requirement) return std::nullopt;
    const auto specifier = (*requirement)["specifier"].value<std::string>();
    if (!specifier) return std::nullopt;
    return blocking_pin_in_specifier(*specifier, target);
}

asio::awaitable<std::optional<std::string>> blocking_pin(std::string target, tools::Settings settings) {
    auto receipt = co_await uv_oracle::this_install_receipt(std::move(settings));
    if (!receipt) co_return std::nullopt;
    co_return blocking_pin_from_receipt(receipt->text, target);
}

}  // namespace qarv::update_notifier::uv_pin
