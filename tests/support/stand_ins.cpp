/*
 * Builds a small world in which a test can see which program a spawn picked and what it was given.
 * The constructor lays out the folders, points PATH and QARV_HOME at them, loads the `.env` file
 * and enters the workspace. Programs written by add() and plant() are shell scripts that leave
 * files in the trusted folder, and the query methods only look at those files. Call wait_for()
 * before reading a record, since the script runs in another process.
 */
#include "support/stand_ins.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "credentials/dotenv.hpp"

namespace qarv::test {

namespace fs = std::filesystem;

namespace {

// The temporary stream closes at the end of its statement, so the script is complete and no longer
// open for writing when it is started; Linux refuses to execute a file that is open for writing.
void write_program(const fs::path& file, const std::string& body) {
    std::ofstream(file, std::ios::binary) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(file, fs::perms::owner_all);
}

// No value means the file could not be opened, an empty list that it held nothing. An environment
// value with a newline in it spans several entries.
std::optional<std::vector<std::string>> lines_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Works for paths that contain no single quote themselves.
std::string sh_quoted(const std::string& p) { return "'" + p + "'"; }

}  // namespace

StandIns::StandIns()
    : trusted_(dir_.path() / "bin"),
      workspace_(dir_.path() / "workspace"),
      home_(dir_.path() / "home"),
      path_("PATH", ":.:" + (dir_.path() / "bin").string() + ":"),
      qarv_home_("QARV_HOME", (dir_.path() / "home").string()),
      dotenv_only_(kDotenvOnly, std::nullopt),
      inherited_(kInherited, "kept") {
    fs::create_directories(trusted_);
    fs::create_directories(workspace_);
    fs::create_directories(home_);
    // Must be on disk before the load below, and the variable was unset above so that only this
    // file supplies it.
    std::ofstream(home_ / ".env") << kDotenvOnly << "=" << kDotenvValue << "\n";
    credentials::dotenv::load_dotenv_values();
    // Entered last because the folder must exist first. As the last member it is also destroyed
    // first, so the working folder is left before the tree is removed.
    cwd_.emplace(workspace_);
}

// Runs before the members' destructors, thus while the fixture's environment is still in place.
StandIns::~StandIns() { credentials::dotenv::clear_dotenv_set_keys(); }

void StandIns::add(const std::string& name, const std::string& tail) {
    const fs::path record = trusted_ / name;
    // Written to a temporary first, so that a waiting test never reads half a record.
    write_program(trusted_ / name,
                  "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > " + sh_quoted(record.string() + ".argv.tmp") +
                      "\n/usr/bin/env > " + sh_quoted(record.string() + ".env.tmp") + "\n/bin/mv " +
                      sh_quoted(record.string() + ".env.tmp") + " " + sh_quoted(record.string() + ".env") + "\n/bin/mv " +
                      sh_quoted(record.string() + ".argv.tmp") + " " + sh_quoted(record.string() + ".argv") + "\n" + tail);
}

void StandIns::plant(const std::string& name) {
    // The mark goes to the trusted folder, where planted_ran() looks. Reading standard input to
    // its end keeps a parent that writes to the program from hitting a closed pipe.
    write_program(workspace_ / name, "/usr/bin/touch " + sh_quoted((trusted_ / (name + ".planted")).string()) + "\n/bin/cat > /dev/null");
}

bool StandIns::wait_for(const std::string& name) const {
    for (int i = 0; i < 200; ++i) {
        if (fs::exists(trusted_ / (name + ".argv"))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::optional<std::vector<std::string>> StandIns::argv(const std::string& name) const {
    return lines_of(trusted_ / (name + ".argv"));
}

std::optional<std::vector<std::string>> StandIns::env(const std::string& name) const {
    return lines_of(trusted_ / (name + ".env"));
}

// The "=" in the prefix keeps "PATH" from matching "PATHS=x"; for "A=b=c" the value is "b=c".
std::optional<std::string> StandIns::env_value(const std::string& name, const std::string& var) const {
    auto lines = env(name);
    if (!lines) return std::nullopt;
    for (const auto& line : *lines)
        if (line.starts_with(var + "=")) return line.substr(var.size() + 1);
    return std::nullopt;
}

bool StandIns::planted_ran(const std::string& name) const { return fs::exists(trusted_ / (name + ".planted")); }

}  // namespace qarv::test
