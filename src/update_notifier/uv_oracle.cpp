/*
 * Finds out from uv whether the running executable is one of its tool installs, and which newer
 * release uv knows of. this_install_receipt asks uv for its tool folder, reads the receipt there
 * and returns it only if it matches the executable; is_uv_managed and git_source build on that. On
 * this path any failure simply means no receipt. UvOracleGateway::fetch_update instead reads uv's
 * outdated list and reports failures as gateway errors.
 */
#include "update_notifier/uv_oracle.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "server/json.hpp"

#include "common/text.hpp"
#include "update_notifier/gateway.hpp"

namespace qarv::update_notifier::uv_oracle {

namespace fs = std::filesystem;

namespace {

// canonical resolves links but fails for a path that does not exist; the given spelling is then
// compared as it is.
fs::path canonical_or_given(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? p : c;
}

// Malformed TOML makes the parser throw; callers see it as a missing receipt instead.
std::optional<toml::table> parse_receipt(std::string_view receipt) {
    try {
        return toml::parse(receipt);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

}  // namespace

fs::path receipt_path(const fs::path& tool_dir) {
    return tool_dir / std::string(gateway::kDistribution) / "uv-receipt.toml";
}

std::optional<std::string> parse_outdated_tool_list(std::string_view output) {
    // The space closes the name, so a tool whose name merely begins with the distribution's does
    // not match.
    const std::string prefix = std::string(gateway::kDistribution) + " ";
    while (!output.empty()) {
        const auto nl = output.find('\n');
        std::string_view line = output.substr(0, nl);
        // The line is taken off the input before any test, so each continue below moves on to the
        // next line.
        output = nl == std::string_view::npos ? std::string_view{} : output.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = qarv::text::trim(line);
        if (line.substr(0, prefix.size()) != prefix) continue;
        constexpr std::string_view kLatest = "[latest:";
        const auto at = line.find(kLatest);
        if (at == std::string_view::npos) continue;
        std::string_view latest = line.substr(at + kLatest.size());
        // Keeps what lies before a second marker, if the line has one. For a line ending in
        // "[latest: v2.27.0]" the text is " v2.27.0]", which loses the bracket, the blanks and the
        // "v" to become "2.27.0".
        latest = latest.substr(0, latest.find(kLatest));
        while (!latest.empty() && latest.back() == ']') latest.remove_suffix(1);
        latest = qarv::text::trim(latest);
        while (!latest.empty() && latest.front() == 'v') latest.remove_prefix(1);
        // An entry with nothing left after the marker is passed over and the search goes on.
        if (!latest.empty()) return std::string(latest);
    }
    return std::nullopt;
}

// Compares component by component after resolving links, so "/a/tools/x" is not within "/a/tool",
// as a plain text prefix would have it. The folder itself counts as within.
bool path_within(const fs::path& path, const fs::path& folder) {
    const fs::path p = canonical_or_given(path), f = canonical_or_given(folder);
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty()) continue;  // a trailing separator
        if (pi == p.end() || *pi != *fi) return false;
    }
    return true;
}

bool paths_same(const fs::path& a, const fs::path& b) {
    // Equal spellings need no file system lookup; otherwise a link and its target count as the
    // same file.
    return a == b || canonical_or_given(a) == canonical_or_given(b);
}

// The location is tried first because it needs no readable receipt. The entry points cover an
// executable that lies outside the tool folder, where the receipt's install-path has to name it.
bool executable_matches_uv_install(const fs::path& executable, const fs::path& tool_dir, std::string_view receipt) {
    if (path_within(executable, tool_dir / std::string(gateway::kDistribution))) return true;
    const auto doc = parse_receipt(receipt);
    if (!doc) return false;
    // Indexing a missing key gives an empty view rather than an error, so a receipt without these
    // keys ends as a null pointer here.
    const toml::array* entrypoints = (*doc)["tool"]["entrypoints"].as_array();
    if (!entrypoints) return false;
    for (const toml::node& entry : *entrypoints) {
        const toml::table* table = entry.as_table();
        if (!table) continue;
        if (auto path = (*table)["install-path"].value<std::string>())
            if (paths_same(fs::path(*path), executable)) return true;
    }
    return false;
}

std::optional<toml::table> program_requirement(std::string_view receipt) {
    const auto doc = parse_receipt(receipt);
    if (!doc) return std::nullopt;
    const toml::array* requirements = (*doc)["tool"]["requirements"].as_array();
    if (!requirements) return std::nullopt;
    for (const toml::node& entry : *requirements) {
        const toml::table* table = entry.as_table();
        // A requirement with no name, or one that is not a string, compares unequal and is
        // skipped. The table is returned as a copy because the parsed document ends with this
        // function.
        if (table && (*table)["name"].value<std::string>() == std::string(gateway::kDistribution)) return *table;
    }
    return std::nullopt;
}

std::optional<std::string> git_source_from_receipt(std::string_view receipt) {
    const auto requirement = program_requirement(receipt);
    if (!requirement) return std::nullopt;
    // Only a requirement with a string under "git" has a git source; its value gets the "git+"
    // prefix and is otherwise unchanged.
    if (auto git = (*requirement)["git"].value<std::string>()) return "git+" + *git;
    return std::nullopt;
}

asio::awaitable<std::optional<Receipt>> this_install_receipt(tools::Settings settings) {
    std::vector<std::string> args{"tool", "dir"};
    // The settings are copied, not moved, because the executable is needed after the call.
    auto dir = co_await tools::run(settings, std::string("uv"), std::move(args), settings.query_timeout);
    if (!dir || !dir->status.success()) co_return std::nullopt;
    // The trimming matters: the newline that ends uv's output would otherwise become part of the
    // path.
    const std::string tool_dir = tools::text_of(dir->out);
    // An empty folder would turn the receipt path into one relative to the working folder.
    if (tool_dir.empty()) co_return std::nullopt;
    std::ifstream in(receipt_path(tool_dir), std::ios::binary);
    if (!in) co_return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad() || !settings.executable) co_return std::nullopt;
    Receipt receipt{tool_dir, text.str()};
    // uv may have this distribution installed while the running program is another copy, so the
    // receipt is withheld unless the two match.
    if (!executable_matches_uv_install(*settings.executable, receipt.tool_dir, receipt.text)) co_return std::nullopt;
    co_return receipt;
}

asio::awaitable<bool> is_uv_managed(tools::Settings settings) {
    const auto receipt = co_await this_install_receipt(std::move(settings));
    co_return receipt.has_value();
}

asio::awaitable<std::optional<std::string>> git_source(tools::Settings settings) {
    auto receipt = co_await this_install_receipt(std::move(settings));
    if (!receipt) co_return std::nullopt;
    co_return git_source_from_receipt(receipt->text);
}

// The coroutine reads settings_ through the object, so the gateway must outlive the awaited call.
asio::awaitable<tl::expected<std::optional<std::string>, gateway::UpdateGatewayError>> UvOracleGateway::fetch_update()
    const {
    using gateway::GatewayCause;
    using gateway::UpdateGatewayError;
    std::vector<std::string> args{"tool", "list", "--outdated"};
    auto out = co_await tools::run(settings_, std::string("uv"), std::move(args), settings_.list_timeout);
    if (!out) {
        // A timeout gets its own message; every other failure to run carries the text from
        // error_text. Both count as Network, while a uv that ran and failed is an
        // UnexpectedResponse with its standard error.
        if (out.error().failure == server::child::ToolFailure::TimedOut)
            co_return tl::unexpected(UpdateGatewayError{GatewayCause::Network, "uv took too long to list outdated tools."});
        co_return tl::unexpected(
            UpdateGatewayError{GatewayCause::Network, "uv could not be run: " + tools::error_text(out.error())});
    }
    if (!out->status.success())
        co_return tl::unexpected(UpdateGatewayError{GatewayCause::UnexpectedResponse,
                                                    "uv could not list outdated tools: " + tools::text_of(out->err)});
    // An empty optional is a successful answer here: uv ran, but its list gave no newer version
    // for the distribution.
    co_return parse_outdated_tool_list(server::json::to_valid_utf8(out->out));
}

}  // namespace qarv::update_notifier::uv_oracle
