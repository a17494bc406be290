// Tokenising with a compiled grammar, line by line. The rule stack carries
// over from one line to the next; each line yields the scope pushes and pops
// at byte offsets into it, the grammar's scope name outermost.
//
//   tokenizer::Tokenizer t(grammar);
//   std::vector<tokenizer::ScopeOp> ops;
//   for (line : lines) if (!t.line(line, ops)) ...;   // ops of this line
//   t.scope(op.scope)                                 // the pushed scope's name
//
// Lines keep their "\n" (one is supplied when the last line has none). A
// failure (a pattern that does not compile, a search over its retry limit,
// the deadline passed) ends tokenising for good.
//
// The grammar must outlive the tokenizer, and its mutex be held through the
// constructor and each line(): those build the grammar's lists and search
// with its scanners. Between lines it may be let go, and other tokenizers or
// a compile of the includes held off (see grammar::NoCompiles) use the
// grammar meanwhile: past a line the tokenizer keeps only rule ids, which
// such a compile leaves valid, and its own copies of scope names. Its other
// members touch only its own state.
#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/highlight/grammar.hpp"
#include "ui/highlight/id_map.hpp"

namespace qarv::ui::highlight::tokenizer {

struct ScopeOp {
    std::uint32_t offset = 0;
    bool push = false;         // else a pop of the innermost scope
    std::uint32_t scope = 0;   // pushes: the scope's name, through Tokenizer::scope
    bool operator==(const ScopeOp&) const = default;
};

class Tokenizer {
public:
    using Clock = std::chrono::steady_clock;

    explicit Tokenizer(grammar::Grammar& g, std::optional<Clock::time_point> deadline = std::nullopt);

    // What line() gave: false once tokenising failed. A line not complete
    // met an include of another grammar held off by a NoCompiles: its text
    // was tokenised as if the include matched nothing, and so may be the
    // lines after it, from the state it left.
    struct Outcome {
        bool ok = false;
        bool complete = true;
        explicit operator bool() const { return ok; }
    };
    // Appends the line's operations to `ops` (none when it failed).
    Outcome line(std::string_view text, std::vector<ScopeOp>& ops);
    std::string_view scope(std::uint32_t id) const { return names_[id]; }
    // Why tokenising failed.
    const std::string& error() const { return error_; }
    // From now on tokenising fails past `deadline` (none: never).
    void set_deadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }

private:
    using RuleId = grammar::RuleId;
    static constexpr std::uint32_t kNone = UINT32_MAX;

    struct Node {
        std::uint32_t parent;
        std::uint32_t scope;
        std::uint32_t depth;
    };
    struct Frame {
        RuleId rule;
        int enter_pos;
        int anchor_pos;
        bool begin_captured_eol;
        std::optional<std::string> end_source;  // end or while with back-references filled in
        std::uint32_t name_scopes;
        std::uint32_t content_scopes;
    };
    using Stack = std::vector<Frame>;

public:
    // Where tokenising stands between two lines (mark), to come back to
    // (rewind): the lines after it are then tokenised as if they came next.
    struct Mark {
        Stack stack;
        std::uint32_t current = kNone;
        std::size_t nodes = 0;
        bool first = true;
        bool failed = false;
    };
    Mark mark() const { return Mark{stack_, current_, nodes_.size(), first_, failed_}; }
    void rewind(Mark m);

private:
    // A match, copied: the scanner's region changes on its next search. The
    // groups' starts, then their ends; a few in place, more on the heap.
    // Copies and moves take the groups it has, no more.
    struct Found {
        static constexpr int kInPlace = 12;
        RuleId rule = 0;
        int n = 0;
        std::array<int, 2 * kInPlace> in_place;  // the first 2n are set
        std::vector<int> on_heap;

        Found() = default;
        Found(const Found& o) : rule(o.rule), n(o.n), on_heap(o.on_heap) { take(o); }
        Found(Found&& o) noexcept : rule(o.rule), n(o.n), on_heap(std::move(o.on_heap)) { take(o); }
        // Copies and moves alike, itself too: `o` is already a copy.
        Found& operator=(Found o) noexcept {
            rule = o.rule;
            n = o.n;
            on_heap = std::move(o.on_heap);
            take(o);
            return *this;
        }
        void take(const Found& o) {
            if (n <= kInPlace) std::copy(o.in_place.begin(), o.in_place.begin() + 2 * n, in_place.begin());
        }
        const int* starts() const { return n > kInPlace ? on_heap.data() : in_place.data(); }
        const int* ends() const { return starts() + n; }
        int start(std::size_t group) const { return starts()[group]; }
        int end(std::size_t group) const { return ends()[group]; }
        std::size_t count() const { return static_cast<std::size_t>(n); }
        Captures captures() const { return {starts(), ends(), n}; }
    };

    std::uint32_t push_scopes(std::uint32_t node, grammar::NameRef name, std::string_view line,
                              const Captures& caps);
    std::uint32_t scope_id(std::string_view scope);
    std::uint32_t push_id(std::uint32_t node, std::uint32_t id);
    std::vector<std::string_view> scope_names(std::uint32_t node) const;

    void produce(std::uint32_t scopes, int end);
    void emit_transition(std::uint32_t from, std::uint32_t to, std::uint32_t offset);

    Stack tokenize(std::string_view line, bool first_line, int pos, Stack stack, bool check_while);
    int check_while(std::string_view line, bool& first_line, int& pos, Stack& stack);
    std::optional<Found> match_rule(std::string_view line, bool first_line, int pos, const Stack& stack, int anchor);
    std::optional<Found> match_injections(std::string_view line, bool first_line, int pos, const Stack& stack,
                                          int anchor, bool& priority);
    std::optional<Found> search(grammar::CompiledList& list, std::string_view line, int pos);
    void handle_captures(std::string_view line, bool first_line, const Stack& stack,
                         const grammar::CaptureList& captures, const Found& found);
    grammar::CompiledList& checked(tl::expected<grammar::CompiledList*, std::string> list);
    // The list of a rule's patterns; notes when it lacks an include held off.
    grammar::CompiledList& patterns(RuleId rule, const std::string* end_source, bool allow_a, bool allow_g);

    grammar::Grammar& g_;
    std::optional<Clock::time_point> deadline_;
    std::vector<Node> nodes_;
    std::deque<std::string> names_;  // stable: ids_ keys view into it
    std::unordered_map<std::string_view, std::uint32_t> ids_;
    // The ids of names without captures, by the name: where in fixed_ids_
    // their count is, the ids after it.
    IdMap fixed_;
    std::vector<std::uint32_t> fixed_ids_;
    std::vector<std::uint32_t> pushes_;  // emit_transition's, kept for its space
    // The captures handle_captures has open, innermost last: each call's
    // above those of the calls it is nested in.
    struct Local {
        std::uint32_t scopes;
        int end;
    };
    std::vector<Local> locals_;
    Stack stack_;
    bool first_ = true;
    bool failed_ = false;
    bool complete_ = true;  // of the line being tokenised
    std::string error_;
    std::string buffer_;
    std::uint64_t subject_id_ = 0;  // names the line being tokenised to the scanners

    // The line being produced.
    std::vector<ScopeOp>* ops_ = nullptr;
    int last_end_ = 0;
    std::uint32_t current_ = kNone;  // the scopes of the last piece produced
};

}  // namespace qarv::ui::highlight::tokenizer
