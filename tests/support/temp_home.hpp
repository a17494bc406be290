// A temporary program home: sets QARV_HOME for the test's lifetime and
// restores the previous value afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qarv::test {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return dir_; }
    std::filesystem::path file(const std::string& name) const { return dir_ / name; }
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;

private:
    std::filesystem::path dir_;
    std::optional<std::string> old_;
};

}  // namespace qarv::test
