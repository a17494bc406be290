/*
 * Keeps a terminal colour reply that was decoded as key presses from being typed as text. Alt+]
 * opens a run, and push then adds each plain character to buffer_ for as long as the text still
 * fits the shape of a reply. A terminator turns the text into reply_ for take_reply; a key that
 * breaks the shape, or flush_expired, discards the run. Held events are never given back, so
 * pending_ only serves as a count against kMaxHeld.
 */
#include "terminal/terminal_input_filter.hpp"

#include "tui/unicode.hpp"

namespace qarv::terminal_input_filter {
namespace {

using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyKind;

bool is_char(const KeyEvent& k, char32_t c) { return k.code.type == KeyCode::Type::Char && k.code.value == c; }

bool is_osc_start(const KeyEvent& k) {
    return is_char(k, U']') && k.modifiers == tui::mods::kAlt &&
           (k.kind == KeyKind::Press || k.kind == KeyKind::Repeat);
}

bool is_osc_terminator(const KeyEvent& k) {
    return (is_char(k, U'g') && k.modifiers == tui::mods::kControl) ||
           (is_char(k, U'\\') && k.modifiers == tui::mods::kAlt);
}

bool plain_character(const KeyEvent& k) {
    return k.code.type == KeyCode::Type::Char &&
           (k.modifiers == tui::mods::kNone || k.modifiers == tui::mods::kShift);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool is_partial_color_report(std::string_view buffer) {
    if (buffer.empty() || buffer.front() != ']') return false;
    std::string_view rest = buffer.substr(1);
    if (rest.empty()) return true;
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits < 1 || digits > 3) return false;
    rest.remove_prefix(digits);
    constexpr std::string_view kRgb = ";rgb:";
    // Compares only as much of ";rgb:" as has arrived: "]11;rg" leaves ";rg", so head is 3 and the
    // text still fits.
    const std::size_t head = std::min(rest.size(), kRgb.size());
    if (rest.substr(0, head) != kRgb.substr(0, head)) return false;
    for (char c : rest.substr(head))
        if (!is_hex(c) && c != '/') return false;
    return true;
}

std::vector<tui::Event> TerminalInputFilter::push(tui::Event event, Clock::time_point now) {
    std::vector<tui::Event> out;
    const auto* k = std::get_if<KeyEvent>(&event);
    if (!started_) {
        if (k && is_osc_start(*k)) {
            pending_.push_back(std::move(event));
            buffer_ = "]";
            started_ = now;
            return out;
        }
        out.push_back(std::move(event));
        return out;
    }
    if (!k) {
        out.push_back(std::move(event));
        return out;
    }
    // A terminal that reports key releases would otherwise add each character to buffer_ twice.
    if (k->kind == KeyKind::Release) return out;
    // Must come before the plain_character test, which rejects both terminators for their
    // modifiers.
    if (is_osc_terminator(*k)) {
        // The terminal's own bytes, for whoever asked.
        reply_ = "\x1b" + buffer_ + "\x07";
        clear();
        return out;
    }
    if (!plain_character(*k)) {
        clear();
        out.push_back(std::move(event));
        return out;
    }
    tui::append_utf8(buffer_, k->code.value);
    // The opening Alt+] counts too, so 62 characters can follow it and a 63rd ends the run.
    const bool keep = pending_.size() < kMaxHeld && is_partial_color_report(buffer_);
    if (keep) {
        pending_.push_back(std::move(event));
        return out;
    }
    clear();
    out.push_back(std::move(event));
    return out;
}

std::vector<tui::Event> TerminalInputFilter::flush_expired(Clock::time_point now) {
    // Age runs from the opening Alt+]; push never checks it, so a stale run lasts until this call.
    if (started_ && now >= *started_ && now - *started_ >= kHoldLimit) clear();
    return {};
}

std::optional<std::string> TerminalInputFilter::take_reply() {
    // Moving from an optional leaves it engaged, so the reset is what hands a reply out only once.
    auto reply = std::move(reply_);
    reply_.reset();
    return reply;
}

void TerminalInputFilter::clear() {
    pending_.clear();
    buffer_.clear();
    started_.reset();
}

}  // namespace qarv::terminal_input_filter
