/*
 * Turns each line into scope pushes and pops by running a stack of grammar rules over it. line()
 * readies the text and calls tokenize(), which keeps looking for the next match of the top rule or
 * an injection, pushing and popping frames as it goes. Scope lists are paths in a tree of nodes,
 * so a frame holds only node indices. Text is reported from left to right through produce(), which
 * writes ops where the scopes change. State runs from line to line, so lines must come in order; a
 * failure throws Abort up to line().
 */
#include "ui/highlight/tokenizer.hpp"

#include <algorithm>

#include <time.h>

namespace qarv::ui::highlight::tokenizer {

namespace {

using grammar::CaptureList;
using grammar::Kind;
using grammar::kEndRule;
using grammar::kWhileRule;
using grammar::Rule;

// Ends tokenising from deep inside a line.
struct Abort {
    std::string why;
};

// The steady clock as the kernel last ticked it: read after every search,
// it costs little, and is late by a tick at most.
Tokenizer::Clock::time_point coarse_now() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return Tokenizer::Clock::now();
    return Tokenizer::Clock::time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

}  // namespace

Tokenizer::Tokenizer(grammar::Grammar& g, std::optional<Clock::time_point> deadline) : g_(g), deadline_(deadline) {
    const auto& name = g_.rule(g_.root()).name;
    std::uint32_t root = push_id(kNone, scope_id(name ? std::string_view(name->text) : std::string_view(g_.scope_name())));
    stack_.push_back(Frame{g_.root(), -1, -1, false, std::nullopt, root, root});
}

// Undoes a failure too, as failed_ returns to what it was at the mark. The scope caches need no
// rewinding: they hold scope ids, not nodes.
void Tokenizer::rewind(Mark m) {
    // The nodes pushed since are no longer reached: the stack and the current
    // scopes are those of the mark. Scope names stay, unused.
    nodes_.resize(std::min(nodes_.size(), m.nodes));
    stack_ = std::move(m.stack);
    current_ = m.current;
    first_ = m.first;
    failed_ = m.failed;
}

std::uint32_t Tokenizer::scope_id(std::string_view scope) {
    if (auto it = ids_.find(scope); it != ids_.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(names_.size());
    ids_.emplace(names_.emplace_back(scope), id);
    return id;
}

// Makes a new node even where the parent already has one of this scope. Nodes are compared by
// index, so a scope left and entered again shows as a pop and a push.
std::uint32_t Tokenizer::push_id(std::uint32_t node, std::uint32_t id) {
    std::uint32_t depth = node == kNone ? 1 : nodes_[node].depth + 1;
    nodes_.push_back(Node{node, id, depth});
    return static_cast<std::uint32_t>(nodes_.size() - 1);
}

namespace {

// Several scopes may be given, separated by spaces.
template <typename Each>
void for_each_scope(std::string_view text, Each&& each) {
    std::size_t from = 0;
    for (;;) {
        std::size_t sp = text.find(' ', from);
        each(text.substr(from, sp == std::string_view::npos ? std::string_view::npos : sp - from));
        if (sp == std::string_view::npos) break;
        from = sp + 1;
    }
}

}  // namespace

// Returns the node under which the name's scopes lie, one level each. The cache for fixed names is
// keyed by the name's address, so a name must stay in place while the tokenizer is used.
std::uint32_t Tokenizer::push_scopes(std::uint32_t node, grammar::NameRef name,
                                     std::string_view line, const Captures& caps) {
    if (!name) return node;
    if (name->has_captures) {
        for_each_scope(name->resolve(line, caps), [&](std::string_view scope) { node = push_id(node, scope_id(scope)); });
        return node;
    }
    // A fixed name's scopes are looked up once.
    const std::uint32_t at = fixed_.get(reinterpret_cast<std::uintptr_t>(name), [&] {
        // The cached value is an index into fixed_ids_, where a count is followed by that many
        // ids: scopes 4 and 7 lie there as 2, 4, 7.
        const auto count_at = static_cast<std::uint32_t>(fixed_ids_.size());
        fixed_ids_.push_back(0);
        for_each_scope(name->text, [&](std::string_view scope) {
            const std::uint32_t id = scope_id(scope);
            fixed_ids_.push_back(id);
            ++fixed_ids_[count_at];
        });
        return count_at;
    });
    for (std::uint32_t k = 0, n = fixed_ids_[at]; k < n; ++k) node = push_id(node, fixed_ids_[at + 1 + k]);
    return node;
}

std::vector<std::string_view> Tokenizer::scope_names(std::uint32_t node) const {
    std::vector<std::string_view> out;
    for (std::uint32_t n = node; n != kNone; n = nodes_[n].parent) out.push_back(names_[nodes_[n].scope]);
    return {out.rbegin(), out.rend()};
}

// Leads from one path to another through their nearest common node. From A B C to A D it pops C to
// reach equal depth, then steps both up until they meet at A: two pops and a push of D.
void Tokenizer::emit_transition(std::uint32_t from, std::uint32_t to, std::uint32_t offset) {
    std::vector<std::uint32_t>& pushes = pushes_;
    pushes.clear();
    std::uint32_t a = from;
    std::uint32_t b = to;
    auto depth = [&](std::uint32_t n) { return n == kNone ? 0u : nodes_[n].depth; };
    std::size_t pops = 0;
    while (depth(a) > depth(b)) {
        a = nodes_[a].parent;
        ++pops;
    }
    while (depth(b) > depth(a)) {
        pushes.push_back(b);
        b = nodes_[b].parent;
    }
    while (a != b) {
        a = nodes_[a].parent;
        ++pops;
        pushes.push_back(b);
        b = nodes_[b].parent;
    }
    for (std::size_t i = 0; i < pops; ++i) ops_->push_back(ScopeOp{offset, false, 0});
    for (auto it = pushes.rbegin(); it != pushes.rend(); ++it) ops_->push_back(ScopeOp{offset, true, nodes_[*it].scope});
}

// Gives the text from last_end_ to `end` these scopes. An `end` already reached does nothing, so
// an empty piece leaves no ops. current_ outlives the line: scopes still open at its end are
// closed by a later line's ops.
void Tokenizer::produce(std::uint32_t scopes, int end) {
    if (last_end_ >= end) return;
    if (scopes != current_) {
        emit_transition(current_, scopes, static_cast<std::uint32_t>(last_end_));
        current_ = scopes;
    }
    last_end_ = end;
}

grammar::CompiledList& Tokenizer::checked(tl::expected<grammar::CompiledList*, std::string> list) {
    if (!list) throw Abort{list.error()};
    return **list;
}

grammar::CompiledList& Tokenizer::patterns(RuleId rule, const std::string* end_source, bool allow_a, bool allow_g) {
    auto list = g_.scanner(rule, end_source, allow_a, allow_g);
    // Noted before checked() may throw, so the outcome of a failed line carries it too.
    if (g_.held_off(rule)) complete_ = false;
    return checked(std::move(list));
}

std::optional<Tokenizer::Found> Tokenizer::search(grammar::CompiledList& list, std::string_view line, int pos) {
    Scanner::Result r = list.scanner->search(line, static_cast<std::size_t>(pos), subject_id_);
    // The deadline is read between searches and cuts none short, so a line may run over by one.
    if (deadline_ && coarse_now() > *deadline_) throw Abort{"out of time"};
    if (r.status == Scanner::Status::Failed) throw Abort{r.error.empty() ? "a search gave up" : std::string(r.error)};
    if (r.status == Scanner::Status::NoMatch) return std::nullopt;
    std::optional<Found> f(std::in_place);  // its groups are all set below
    f->rule = list.ids[static_cast<std::size_t>(r.index)];
    const int n = r.captures.n;
    f->n = n;
    // The scanner's captures last only until their pattern is searched again, so they are copied.
    // All starts come first, then all ends: with 3 groups, places 0 to 2 and 3 to 5.
    int* to = f->in_place.data();
    if (n > Found::kInPlace) {
        f->on_heap.resize(2 * static_cast<std::size_t>(n));
        to = f->on_heap.data();
    }
    std::copy(r.captures.starts, r.captures.starts + n, to);
    std::copy(r.captures.ends, r.captures.ends + n, to + n);
    return f;
}

Tokenizer::Outcome Tokenizer::line(std::string_view text, std::vector<ScopeOp>& ops) {
    if (failed_) return {};
    std::string_view subject = text;
    if (subject.empty() || subject.back() != '\n') {
        buffer_.assign(text);
        buffer_ += '\n';
        subject = buffer_;
    }
    ops_ = &ops;
    last_end_ = 0;
    complete_ = true;
    // With the id of the line before, patterns would answer from their searches of that text.
    // Nested tokenising cuts the line shorter under the same id; the length in SubjectKey tells
    // the two apart.
    subject_id_ = Scanner::next_subject_id();
    std::size_t mark = ops.size();
    try {
        bool first = first_;
        for (Frame& f : stack_) {
            // Both are places in one line and mean nothing in the next; -1 equals no position,
            // while 0 would pass for one.
            f.enter_pos = -1;
            f.anchor_pos = -1;
        }
        stack_ = tokenize(subject, first, 0, std::move(stack_), true);
        first_ = false;
    } catch (const Abort& a) {
        // The stack was moved into tokenize() and is lost with the throw, so later lines return at
        // once until rewind() brings back a stack from before the failure.
        failed_ = true;
        error_ = a.why;
        ops.resize(mark);
        return {false, complete_};
    }
    // Pieces past the text given (the "\n" supplied) are dropped.
    for (std::size_t i = mark; i < ops.size(); ++i) {
        if (ops[i].offset > text.size()) ops[i].offset = static_cast<std::uint32_t>(text.size());
    }
    return {true, complete_};
}

// Tests the while pattern of each open rule that has one, before the rest of the line is read. A
// match moves pos past it, so an inner rule goes on behind the outer one: in "> > x" the outer may
// take 0 to 2 and the inner 2 to 4. Returns the anchor for \G: the end of the last match or, with
// none, 0 if the innermost rule's begin match reached its line's end, else -1.
int Tokenizer::check_while(std::string_view line, bool& first_line, int& pos, Stack& stack) {
    int anchor = stack.back().begin_captured_eol ? 0 : -1;
    // Outermost first.
    for (std::size_t depth = 0; depth < stack.size(); ++depth) {
        const Rule& r = g_.rule(stack[depth].rule);
        if (r.kind != Kind::BeginWhile) continue;
        const std::string* src = stack[depth].end_source ? &*stack[depth].end_source : nullptr;
        auto& list = checked(g_.while_scanner(stack[depth].rule, src, first_line, pos == anchor));
        auto found = search(list, line, pos);
        if (!found || found->rule != kWhileRule) {
            // The rule is over, and the rules inside it go with it.
            stack.resize(depth);
            break;
        }
        Stack upto(stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(depth) + 1);
        produce(upto.back().content_scopes, found->start(0));
        handle_captures(line, first_line, upto, r.end_captures, *found);
        produce(upto.back().content_scopes, found->end(0));
        anchor = found->end(0);
        if (found->end(0) > pos) {
            pos = found->end(0);
            first_line = false;
        }
    }
    return anchor;
}

std::optional<Tokenizer::Found> Tokenizer::match_rule(std::string_view line, bool first_line, int pos,
                                                      const Stack& stack, int anchor) {
    const Frame& top = stack.back();
    const std::string* src = top.end_source ? &*top.end_source : nullptr;
    // \G may match only where the anchor stands; an anchor of -1 equals no position and shuts it
    // off.
    auto& list = patterns(top.rule, src, first_line, pos == anchor);
    return search(list, line, pos);
}

// Finds the leftmost match among the injections whose selector fits the current scopes. On a tie
// the earlier in the list stays, and a match at pos ends the loop, as nothing can start before it.
std::optional<Tokenizer::Found> Tokenizer::match_injections(std::string_view line, bool first_line, int pos,
                                                            const Stack& stack, int anchor, bool& priority) {
    std::optional<Found> best;
    int best_priority = 0;
    std::vector<std::string_view> scopes = scope_names(stack.back().content_scopes);
    for (const grammar::Injection& inj : g_.injections()) {
        if (!inj.matcher.matches(scopes)) continue;
        auto& list = patterns(inj.rule, nullptr, first_line, pos == anchor);
        auto found = search(list, line, pos);
        if (!found) continue;
        if (best && found->start(0) >= best->start(0)) continue;
        best = std::move(found);
        best_priority = inj.priority;
        if (best->start(0) == pos) break;
    }
    // Only "L:" outranks the rule's own match at the same place; the others must start earlier
    // than it.
    priority = best && best_priority == -1;
    return best;
}

// Walks the groups in number order, keeping the open ones on a stack. With groups at [0, 8), [4,
// 6) and [8, 9), reaching the second writes 0 to 4 as the first; reaching the third writes 4 to 6
// as the second, then 6 to 8 as the first, and closes both.
void Tokenizer::handle_captures(std::string_view line, bool first_line, const Stack& stack,
                                const CaptureList& captures, const Found& found) {
    if (captures.empty()) return;
    Captures caps = found.captures();
    std::size_t len = std::min(captures.size(), found.count());
    // This call's open captures: those above `base` in the kept stack (the
    // nested tokenising below puts its own above them, and takes them off).
    std::vector<Local>& local = locals_;
    const std::size_t base = local.size();
    int max_end = found.end(0);
    for (std::size_t i = 0; i < len; ++i) {
        if (!captures[i]) continue;
        const grammar::CaptureRule& cap = *captures[i];
        int start = found.start(i);
        int end = found.end(i);
        if (end - start <= 0 || start < 0) continue;
        // A lookahead can capture text past the match; the walk stops there.
        if (start > max_end) break;
        while (local.size() > base && local.back().end <= start) {
            produce(local.back().scopes, local.back().end);
            local.pop_back();
        }
        if (local.size() > base) {
            produce(local.back().scopes, start);
        } else {
            produce(stack.back().content_scopes, start);
        }
        if (cap.retokenize) {
            std::uint32_t name_scopes = push_scopes(stack.back().content_scopes, cap.name, line, caps);
            std::uint32_t content_scopes = push_scopes(name_scopes, cap.content_name, line, caps);
            // The group is read by a rule of its own on a copy of the stack, which is then
            // dropped. The line is cut at the group's end but not at its start, so no match runs
            // beyond it and offsets remain those of the full line.
            Stack nested = stack;
            nested.push_back(Frame{cap.retokenize, start, -1, false, std::nullopt, name_scopes, content_scopes});
            tokenize(line.substr(0, static_cast<std::size_t>(end)), first_line && start == 0, start,
                     std::move(nested), false);
            continue;
        }
        if (cap.name) {
            std::uint32_t scopes = local.size() > base ? local.back().scopes : stack.back().content_scopes;
            local.push_back(Local{push_scopes(scopes, cap.name, line, caps), end});
        }
    }
    while (local.size() > base) {
        produce(local.back().scopes, local.back().end);
        local.pop_back();
    }
}

// Returns the stack as it stands at the line's end. A turn that leaves pos where it was must
// change the stack or return, and the checks on `advanced` below keep such turns from going round
// for ever.
Tokenizer::Stack Tokenizer::tokenize(std::string_view line, bool first_line, int pos, Stack stack,
                                     bool check_whiles) {
    const int length = static_cast<int>(line.size());
    int anchor = -1;
    if (check_whiles) anchor = check_while(line, first_line, pos, stack);
    for (;;) {
        if (stack.empty()) throw Abort{"the rule stack ran empty"};
        std::optional<Found> found = match_rule(line, first_line, pos, stack, anchor);
        if (!g_.injections().empty()) {
            bool priority = false;
            std::optional<Found> inj = match_injections(line, first_line, pos, stack, anchor, priority);
            if (inj && (!found || inj->start(0) < found->start(0) ||
                        (priority && inj->start(0) == found->start(0)))) {
                found = std::move(inj);
            }
        }
        if (!found) {
            produce(stack.back().content_scopes, length);
            return stack;
        }
        Captures caps = found->captures();
        const int start = found->start(0);
        const int end = found->end(0);
        const bool advanced = end > pos;

        if (found->rule == kEndRule) {
            const Rule& popped_rule = g_.rule(stack.back().rule);
            produce(stack.back().content_scopes, start);
            // The end match belongs to the rule's name but not to its content name.
            stack.back().content_scopes = stack.back().name_scopes;
            handle_captures(line, first_line, stack, popped_rule.end_captures, *found);
            produce(stack.back().content_scopes, end);
            Frame popped = stack.back();
            stack.pop_back();
            // Back in the outer rule, \G stands again where it stood when this rule was entered.
            anchor = popped.anchor_pos;
            if (!advanced && popped.enter_pos == pos) {
                // Pushed and popped without advancing: stay in the rule to the line's end.
                stack.push_back(std::move(popped));
                produce(stack.back().content_scopes, length);
                return stack;
            }
        } else {
            const RuleId id = found->rule;
            const Rule& rule = g_.rule(id);
            produce(stack.back().content_scopes, start);
            const std::size_t before = stack.size();
            std::uint32_t name_scopes = push_scopes(stack.back().content_scopes, rule.name, line, caps);
            stack.push_back(Frame{id, pos, anchor, end == length, std::nullopt, name_scopes, name_scopes});
            if (rule.kind == Kind::BeginEnd || rule.kind == Kind::BeginWhile) {
                handle_captures(line, first_line, stack, rule.captures, *found);
                produce(stack.back().content_scopes, end);
                anchor = end;
                // Pushed only now, so that the begin match stays outside the content name.
                stack.back().content_scopes = push_scopes(name_scopes, rule.content_name, line, caps);
                if (rule.end->has_back_refs) stack.back().end_source = rule.end->with_back_refs(line, caps);
                // Pushed a rule already entered here without advancing: stop.
                bool same = false;
                if (!advanced) {
                    for (std::size_t k = before; k-- > 0;) {
                        if (stack[k].enter_pos != pos) break;
                        if (stack[k].rule == id) {
                            same = true;
                            break;
                        }
                    }
                }
                if (same) {
                    stack.pop_back();
                    produce(stack.back().content_scopes, length);
                    return stack;
                }
            } else {
                // A plain match is pushed just to give its captures scopes to build on, then
                // popped; the anchor stays as it was.
                handle_captures(line, first_line, stack, rule.captures, *found);
                produce(stack.back().content_scopes, end);
                stack.pop_back();
                if (!advanced) {
                    // Neither advancing nor pushing: stop at the line's end.
                    if (stack.size() > 1) stack.pop_back();
                    produce(stack.back().content_scopes, length);
                    return stack;
                }
            }
        }
        if (advanced) {
            pos = end;
            first_line = false;
        }
    }
}

}  // namespace qarv::ui::highlight::tokenizer
