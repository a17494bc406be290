// Terminal I/O that records what is written to it and whose modes always
// succeed. With `frames` set, a write made while that writer still holds
// frame bytes is marked "<frame still held>" first.
//
//   std::string log;
//   auto io = std::make_unique<qarv::test::RecordingIo>(log, terminal::Size{200, 60});
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "terminal/terminal.hpp"
#include "tui/backend.hpp"

namespace qarv::test {

class RecordingIo final : public terminal::TerminalIo {
public:
    explicit RecordingIo(std::string& sink, terminal::Size size = {80, 24}) : sink_(sink), size_(size) {}
    tui::Writer* frames = nullptr;

    std::error_code write(std::string_view bytes) override {
        if (frames && frames->pending()) sink_ += "<frame still held>";
        sink_.append(bytes);
        return {};
    }
    std::error_code flush() override { return {}; }
    std::error_code enable_raw() override { return {}; }
    std::error_code disable_raw() override { return {}; }
    std::error_code size(terminal::Size& out) override {
        out = size_;
        return {};
    }

private:
    std::string& sink_;
    terminal::Size size_;
};

}  // namespace qarv::test
