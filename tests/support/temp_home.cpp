/*
 * Points QARV_HOME at a fresh folder and offers whole-file reads and writes in it. The variable is
 * process-wide, so homes that overlap must end in reverse order of creation.
 */
#include "support/temp_home.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qarv::test {

TempHome::TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qarv-home-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string itself becomes the path.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    if (const char* old = std::getenv("QARV_HOME")) old_ = old;
    ::setenv("QARV_HOME", dir_.c_str(), 1);
}

TempHome::~TempHome() {
    if (old_)
        ::setenv("QARV_HOME", old_->c_str(), 1);
    else
        ::unsetenv("QARV_HOME");
    // With an error code the removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// Replaces existing content; parent folders are not created.
void TempHome::write(const std::string& name, const std::string& content) const {
    std::ofstream(dir_ / name, std::ios::binary) << content;
}

// A file that cannot be opened reads as "".
std::string TempHome::read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace qarv::test
