// The prefix automaton (prefilter::Prefix) built while a pattern is read:
// the reader (prefilter.cpp) turns each piece of the pattern into a fragment
// through the calls below, and finish() makes the automaton of the whole.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "ui/highlight/prefilter.hpp"

namespace qarv::ui::highlight::prefilter {

// Thompson's construction over byte classes: nodes that take one byte and
// lead on to one other, and splits that lead on to several without taking
// any. Node 0 is the end: anything may follow; node 1 the text's end. The
// automaton's states go to
// the nodes nearest the start, those a match reaches taking the fewest bytes;
// the others take anything.
class PrefixBuilder {
public:
    struct Out {
        int node;
        std::size_t slot;
    };
    // A piece of the automaton: where it begins and the edges it leaves
    // open; or none at all, taking nothing.
    struct Frag {
        bool empty = true;
        int start = -1;
        std::vector<Out> outs;
    };

    PrefixBuilder() { reset(); }

    // Empty again for the next pattern; the space stays, so that reading
    // large patterns one after another does not ask the system for fresh
    // pages each time.
    void reset() {
        nodes_.clear();
        bytes_.clear();
        state_.clear();
        states_ = 0;
        anchored_ = false;
        rounds_ = 0;
        nodes_.push_back(Node{Kind::Split, 0, {-1, -1}});  // the end
        nodes_.push_back(Node{Kind::Split, 0, {-1, -1}});  // the text's end
    }

    // One byte of `bytes` (anything in a pattern past the most nodes kept).
    Frag take(const ByteSet& bytes) {
        if (nodes_.size() >= kMostNodes) return anything();
        bytes_.push_back(bytes);
        nodes_.push_back(Node{Kind::Takes, static_cast<int>(bytes_.size()) - 1, {-1, -1}});
        const int n = static_cast<int>(nodes_.size()) - 1;
        return Frag{false, n, {{n, 0}}};
    }
    static Frag anything() { return Frag{false, 0, {}}; }
    Frag text_end() {
        anchored_ = true;
        return Frag{false, 1, {}};
    }
    // "^": passed only at the text's start or after a "\n". (Read at a
    // match's place only: further on, it is passed.)
    Frag line_start() {
        anchored_ = true;
        ByteSet newline;
        newline.add('\n');
        return after(newline);
    }
    // Passed only where the byte before is one of `bytes`, or there is none
    // (a lookbehind's demand). Read at a match's place only, as "^" is.
    Frag after(const ByteSet& bytes) {
        if (nodes_.size() >= kMostNodes) return Frag{};
        bytes_.push_back(bytes);
        nodes_.push_back(Node{Kind::After, static_cast<int>(bytes_.size()) - 1, {-1, -1}});
        const int n = static_cast<int>(nodes_.size()) - 1;
        return Frag{false, n, {{n, 0}}};
    }
    // "$": a "\n" next, or the text's end.
    Frag line_end() {
        ByteSet newline;
        newline.add('\n');
        return either(then(take(newline), anything()), text_end());
    }
    Frag then(Frag a, Frag b) {
        if (a.empty) return b;
        if (b.empty) return a;
        patch(a.outs, b.start);
        return Frag{false, a.start, std::move(b.outs)};
    }
    Frag either(const Frag& a, const Frag& b) {
        if (a.empty && b.empty) return a;
        const int n = split();
        Frag out{false, n, {}};
        out.outs.reserve(a.outs.size() + b.outs.size() + 1);
        std::size_t slot = 0;
        for (const Frag* x : {&a, &b}) {
            if (x->empty) {
                out.outs.push_back({n, slot++});
                continue;
            }
            nodes_[static_cast<std::size_t>(n)].next[slot++] = x->start;
            out.outs.insert(out.outs.end(), x->outs.begin(), x->outs.end());
        }
        return out;
    }
    // Any number of a: a loop through a split.
    Frag many(const Frag& a) {
        if (a.empty) return a;
        const int n = loop(a);
        return Frag{false, n, {{n, 1}}};
    }
    // One or more.
    Frag more(const Frag& a) {
        if (a.empty) return a;
        const int n = loop(a);
        return Frag{false, a.start, {{n, 1}}};
    }
    Frag maybe(const Frag& a) { return either(a, Frag{}); }

    // The automaton of the whole pattern; none when it takes any text or
    // tells nothing.
    std::optional<Prefix> finish(const Frag& whole);

private:
    static constexpr std::size_t kMostNodes = 16384;
    enum class Kind { Takes, Split, After };
    struct Node {
        Kind kind;
        int bytes;                // a taking node's bytes, or those an after node passes, in bytes_
        std::array<int, 2> next;  // one or two (a split); -1: none, or left open
        bool takes() const { return kind == Kind::Takes; }
    };

    int split() {
        nodes_.push_back(Node{Kind::Split, 0, {-1, -1}});
        return static_cast<int>(nodes_.size()) - 1;
    }
    int loop(const Frag& a) {
        const int n = split();
        nodes_[static_cast<std::size_t>(n)].next = {a.start, -1};  // slot 1 left open
        patch(a.outs, n);
        return n;
    }
    void patch(const std::vector<Out>& outs, int to) {
        for (const Out& o : outs) nodes_[static_cast<std::size_t>(o.node)].next[o.slot] = to;
    }

    // Gives states to the nodes taking a byte that are the fewest bytes
    // from the start: as many whole rounds of them as there are states, and
    // what is left to the next; whether enough rounds got them.
    bool number_states(int start);

    // The states reached from node `from` taking nothing, the byte before
    // being `before` (through the after nodes that pass it; -1: all pass),
    // with kDone where the end is, or a node with no state, and kEnd where
    // the text's end is.
    Prefix::States closure(int from, int before);

    std::vector<Node> nodes_;
    std::vector<ByteSet> bytes_;
    std::vector<int> state_;  // per node, its state (-1: none)
    // Reused by the walks: the last walk that saw each node, and a list.
    std::vector<unsigned> seen_;
    unsigned round_ = 0;
    std::vector<int> scratch_;
    int states_ = 0;
    bool anchored_ = false;  // "^", "$" or the text's end is read
    int rounds_ = 0;
};

}  // namespace qarv::ui::highlight::prefilter
