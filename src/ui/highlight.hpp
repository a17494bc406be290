// Syntax highlighting of code shown on screen: the grammar chosen from a
// language name, size limits, a process-wide cache of results, and spans
// styled through the palette (ui/highlight/palette.hpp).
//
//   if (auto lines = highlight::code(text, "python"))
//       for (const tui::Line& l : *lines) ...   // spans only, no backgrounds
//   else
//       ... show `text` plain
//
// `code` refuses code over 512 KiB, over 10,000 lines or with a line over
// 4,096 bytes, an empty language and names no grammar takes; one call
// tokenises for at most 250 ms, and a refusal for time is cached like a result.
//
// A grammar's first compile takes tens of milliseconds (C++ the most). The
// interactive program hands it to a pool thread, so that no frame waits:
//
//   highlight::defer_compiles([&pool](auto job) { asio::post(pool, job); },
//                             [tx] { tx.send(...); });   // wake the loop
//   highlight::code(cpp, "cpp");   // none (drawn plain) until the compile is done
//   ... on the wake-up, draw again: highlight::compiles_done() moved on
//
// A grammar that embeds others (the fences of markdown) compiles each of them
// only once code reaches it: until a job has compiled it, such code answers
// none too. While a job works on a grammar, code of that grammar not cached
// answers none rather than wait for it.
//
// Without a runner (tests, tools) `code` compiles in place, as it always did.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/scoped_flag.hpp"
#include "tui/text.hpp"

namespace qarv::ui::highlight {

namespace grammar {
class Registry;
}

inline constexpr std::size_t kMaxCodeBytes = 524'288;
inline constexpr std::size_t kMaxLines = 10'000;
inline constexpr std::size_t kMaxLineBytes = 4'096;
// Wall-clock time one call may spend tokenising.
inline constexpr std::chrono::milliseconds kBudget{250};

// Highlighted lines, shared with the cache and never changed.
class Lines {
public:
    Lines() : lines_(std::make_shared<const std::vector<tui::Line>>()) {}
    explicit Lines(std::shared_ptr<const std::vector<tui::Line>> lines) : lines_(std::move(lines)) {}
    const std::vector<tui::Line>& operator*() const { return *lines_; }
    const std::vector<tui::Line>* operator->() const { return lines_.get(); }
    std::size_t size() const { return lines_->size(); }
    const tui::Line& operator[](std::size_t i) const { return (*lines_)[i]; }
    auto begin() const { return lines_->begin(); }
    auto end() const { return lines_->end(); }
    const std::shared_ptr<const std::vector<tui::Line>>& shared() const { return lines_; }

private:
    std::shared_ptr<const std::vector<tui::Line>> lines_;
};

// The highlighted lines of `code` in the language `language` (a fence's info
// word or a file extension), or none: show it as plain text then.
std::optional<Lines> code(std::string_view code, std::string_view language);

// While one is alive, code() on its thread answers none at once: no grammar is
// compiled, nothing is cached and no plain answer is counted. For text that is
// only measured, whose rows do not depend on its colours.
using PlainOnly = scoped_flag::ScopedFlag<struct PlainOnlyTag>;

// Runs a compile job on another thread.
using Runner = std::function<void(std::function<void()>)>;

// From now on a grammar not compiled yet is compiled by a job handed to `run`
// (with the first lines it is wanted for, so that their patterns are ready
// too), and `code` answers none for it until the job is done; `on_ready` is
// then called on the job's thread. An empty `run` compiles in place again.
void defer_compiles(Runner run, std::function<void()> on_ready);
// How many times `code` answered none because its grammar was still being
// compiled; how many deferred compiles have finished. A drawing made while
// the first moved on is out of date once the second has.
std::uint64_t plain_answers();
std::uint64_t compiles_done();
// Whether a deferred compile is under way.
bool compiling();

// Appends `text` (its trailing "\r" and "\n" removed; nothing when that leaves
// nothing) styled by the token kind of `stack`, the scopes outermost first.
void push_span(std::vector<tui::Span>& spans, std::string_view text, std::span<const std::string_view> stack);

namespace cache {

inline constexpr std::size_t kMaxEntries = 4'096;
inline constexpr std::size_t kMaxBytes = 4'194'304;  // 4 MiB
// What an entry counts beyond its text.
inline constexpr std::size_t kSpanCost = sizeof(tui::Span);
inline constexpr std::size_t kLineCost = sizeof(tui::Line);

struct Key {
    std::size_t theme = 0;
    std::string_view language;
    std::string_view code;
    bool operator==(const Key&) const = default;
};

// Results by (theme, language, code); a null value is a cached refusal. When
// an insert finds 4,096 entries, or would take the total over 4 MiB, every
// entry goes first; an entry larger than the whole bound is not kept.
class Cache {
public:
    using Value = std::shared_ptr<const std::vector<tui::Line>>;

    // Found: the value (null for a refusal).
    std::optional<Value> lookup(const Key& key) const;
    void insert(const Key& key, Value value);
    void erase(const Key& key);
    std::size_t size() const;
    std::size_t bytes() const;
    void clear();

    static std::size_t cost(const Key& key, const Value& value);

private:
    struct Stored {
        std::size_t theme;
        std::string language;
        std::string code;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(const Key& k) const;
        std::size_t operator()(const Stored& k) const { return (*this)(Key{k.theme, k.language, k.code}); }
    };
    struct Eq {
        using is_transparent = void;
        static Key view(const Key& k) { return k; }
        static Key view(const Stored& k) { return Key{k.theme, k.language, k.code}; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const { return view(a) == view(b); }
    };
    struct Entry {
        Value value;
        std::size_t cost;
    };

    mutable std::mutex mutex_;
    std::unordered_map<Stored, Entry, Hash, Eq> map_;
    std::size_t bytes_ = 0;
};

// The process-wide cache, created on first use.
Cache& CACHE();

}  // namespace cache

// Test hooks: the grammar set `code` uses (null: the built-in set), the time
// budget of one call (kBudget unless set), and how many times `code` has
// started tokenising.
void set_registry(grammar::Registry* registry);
void set_budget(std::chrono::milliseconds budget);
std::uint64_t tokenise_count();

}  // namespace qarv::ui::highlight
