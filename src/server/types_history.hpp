// History entries as the app-server sends them (decoding never fails).
// Included by server/types.hpp.
#pragma once

#include <cassert>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>
#include <tl/expected.hpp>

#include "common/tagged_ptr.hpp"
#include "server/effect.hpp"
#include "server/images.hpp"
#include "server/json.hpp"
#include "server/record.hpp"

namespace qarv::server::types {

using json::Json;

// --- History entries -------------------------------------------------------------

// An owning pointer that copies its value.
template <typename T>
class Box {
public:
    explicit Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    const T& operator*() const { return *ptr_; }
    const T* operator->() const { return ptr_.get(); }
    bool operator==(const Box& other) const { return *ptr_ == *other.ptr_; }

private:
    std::unique_ptr<T> ptr_;  // never null except after a move
};

// One item of a message's "content" list.
// An optional value kept on the heap: one pointer wide while empty, for a
// rarely present member of a record that is held many times over.
template <typename T>
class OptionalBox {
public:
    OptionalBox() = default;
    OptionalBox(std::nullopt_t) {}
    OptionalBox(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
    OptionalBox(std::optional<T> value) {
        if (value) ptr_ = std::make_unique<T>(std::move(*value));
    }
    OptionalBox(const OptionalBox& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
    OptionalBox(OptionalBox&&) noexcept = default;
    OptionalBox& operator=(const OptionalBox& other) {
        if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
        return *this;
    }
    OptionalBox& operator=(OptionalBox&&) noexcept = default;

    bool has_value() const { return ptr_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const T& operator*() const { return *ptr_; }
    const T* operator->() const { return ptr_.get(); }
    void reset() { ptr_.reset(); }
    bool operator==(const OptionalBox& other) const {
        return ptr_ == nullptr ? other.ptr_ == nullptr : other.ptr_ != nullptr && *ptr_ == *other.ptr_;
    }
    friend bool operator==(const OptionalBox& box, const T& value) { return box.ptr_ && *box.ptr_ == value; }
    std::optional<T> to_optional() const { return ptr_ ? std::optional<T>(*ptr_) : std::nullopt; }

private:
    std::unique_ptr<T> ptr_;
};

// A short word of the protocol (a role, a status, a level, a kind), one pointer
// wide for records held many times over: a common word points at the one copy
// of it kept for the process, any other text is held on the heap. A Word always
// holds a text ("" by default, and once moved from); an OptionalWord may hold none.
class Word {
public:
    Word() : Word(std::string_view()) {}
    Word(std::string_view text) : ptr_(intern(text)) {}
    Word(const char* text) : Word(std::string_view(text)) {}
    Word(const std::string& text) : Word(std::string_view(text)) {}
    Word(const Word&) = default;
    Word(Word&& other) noexcept : ptr_(std::exchange(other.ptr_, intern({}))) {}
    Word& operator=(Word other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }

    const std::string& operator*() const { return *ptr_.get(); }
    const std::string* operator->() const { return ptr_.get(); }

    friend bool operator==(const Word& a, const Word& b) { return *a == *b; }
    friend bool operator==(const Word& w, std::string_view text) { return *w == text; }
    friend bool operator==(const Word& w, const char* text) { return *w == text; }
    friend bool operator==(const Word& w, const std::string& text) { return *w == text; }

private:
    friend class OptionalWord;
    using Ptr = tagged_ptr::OwnedOr<const std::string>;
    // The process's copy of a common word, or a copy of `text` owned.
    static Ptr intern(std::string_view text);

    Ptr ptr_;
};

class OptionalWord {
public:
    OptionalWord() = default;
    OptionalWord(std::nullopt_t) {}
    OptionalWord(std::string_view text) : ptr_(Word::intern(text)) {}
    OptionalWord(const char* text) : OptionalWord(std::string_view(text)) {}
    OptionalWord(const std::string& text) : OptionalWord(std::string_view(text)) {}
    OptionalWord(const std::optional<std::string>& text) {
        if (text) ptr_ = Word::intern(*text);
    }

    bool has_value() const { return !ptr_.empty(); }
    explicit operator bool() const { return has_value(); }
    // Only while has_value().
    const std::string& operator*() const {
        assert(has_value());
        return *ptr_.get();
    }
    const std::string* operator->() const {
        assert(has_value());
        return ptr_.get();
    }

    friend bool operator==(const OptionalWord& a, const OptionalWord& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const OptionalWord& w, std::string_view text) { return w.has_value() && *w == text; }
    friend bool operator==(const OptionalWord& w, const char* text) { return w == std::string_view(text); }
    friend bool operator==(const OptionalWord& w, const std::string& text) { return w == std::string_view(text); }

private:
    Word::Ptr ptr_;
};

struct MessageContent {
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct Image {
        Box<images::ImageAttachment> attachment;  // rare and large: kept off the item
        bool operator==(const Image&) const = default;
    };
    // Any other "type"; carries nothing.
    struct Other {
        bool operator==(const Other&) const = default;
    };
    std::variant<Text, Image, Other> value;
    bool operator==(const MessageContent&) const = default;
};

// The items of a "content" value: a non-array gives none, items that do not decode
// are left out.
std::vector<MessageContent> deserialize_message_content(const Json& value);

struct MessageEntry {
    OptionalWord generation_status;
    Word role = "assistant";
    // Both rarely present: a pointer each, which keeps every stored message small.
    OptionalBox<std::string> source;
    std::vector<MessageContent> content;
    OptionalBox<Json> user_display_content;
    bool operator==(const MessageEntry&) const = default;
};

struct ReasoningEntry {
    OptionalWord generation_status;
    std::string text;
    bool operator==(const ReasoningEntry&) const = default;
};

struct CallbackState {
    OptionalWord status;
    bool operator==(const CallbackState&) const = default;
};

struct CallbackEntry {
    OptionalWord generation_status;
    std::string title;
    std::optional<CallbackState> state;
    bool operator==(const CallbackEntry&) const = default;
};

struct CheckpointEntry {
    Word kind;  // "status", "rewind_fork", "model_change", "compaction", ...
    std::optional<std::string> message;
    bool operator==(const CheckpointEntry&) const = default;
};

struct NoticeDetail {
    std::optional<std::string> kind;
    std::optional<std::string> content;
    std::optional<std::string> scope;
    std::optional<std::string> tool_call_id;
    std::optional<std::string> tool_name;
    std::optional<std::string> hook_name;
    std::optional<std::string> status;
    std::optional<std::string> loop_id;
    bool operator==(const NoticeDetail&) const = default;
};

struct NoticeEntry {
    Word level;
    std::string message;
    OptionalBox<NoticeDetail> detail;
    std::optional<std::uint64_t> created_at;
    bool operator==(const NoticeEntry&) const = default;
};

struct InterruptEntry {
    bool operator==(const InterruptEntry&) const = default;
};

// An entry of another type, or one that did not decode; keeps nothing.
struct UnknownEntry {
    bool operator==(const UnknownEntry&) const = default;
};

struct HistoryEntry {
    std::variant<MessageEntry, ReasoningEntry, Box<effect::EffectEntry>, CallbackEntry, CheckpointEntry, NoticeEntry,
                 InterruptEntry, UnknownEntry>
        value = UnknownEntry{};

    // The typed form of one entry object, chosen by its string "type"; anything that
    // does not decode is UnknownEntry. Never fails.
    static HistoryEntry from_value(const Json& entry);
    // True while a message, reasoning, effect or callback entry has the
    // generationStatus "in_progress".
    bool in_progress() const;
    bool operator==(const HistoryEntry&) const = default;
};

// An entry as the app-server sent it, with its typed form beside it.
struct StoredEntry {
    Json raw;
    HistoryEntry entry;

    static StoredEntry from_value(Json raw) {
        HistoryEntry typed = HistoryEntry::from_value(raw);
        return StoredEntry{std::move(raw), std::move(typed)};
    }
};

}  // namespace qarv::server::types
