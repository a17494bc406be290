#include "ui/highlight/prefilter_automaton.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <deque>

namespace qarv::ui::highlight::prefilter {

std::optional<Prefix> PrefixBuilder::finish(const Frag& whole) {
    if (whole.empty) return std::nullopt;
    patch(whole.outs, 0);
    if (!number_states(whole.start)) return std::nullopt;
    // The states a match may begin in, by the byte before its place:
    // bytes that pass the same demands share a set, and so do those with
    // equal sets, four classes at most (more are taken together). With
    // no byte before, or one beyond ASCII (maybe part of a character),
    // every demand passes.
    Prefix out;
    std::vector<Prefix::States> starts{closure(whole.start, -1)};
    std::vector<ByteSet> demands;
    for (const Node& n : nodes_) {
        if (n.kind != Kind::After) continue;
        const ByteSet& b = bytes_[static_cast<std::size_t>(n.bytes)];
        if (std::find(demands.begin(), demands.end(), b) == demands.end()) demands.push_back(b);
    }
    std::array<std::size_t, 128> class_of{};  // into starts, after the first
    if (demands.size() <= 64) {
        std::vector<std::pair<std::uint64_t, std::size_t>> seen;  // the demands passed, and their class
        for (unsigned c = 0; c < 128; ++c) {
            std::uint64_t passed = 0;
            for (std::size_t d = 0; d < demands.size(); ++d) {
                if (demands[d].has(static_cast<unsigned char>(c))) passed |= std::uint64_t{1} << d;
            }
            auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& e) { return e.first == passed; });
            if (it == seen.end()) {
                const Prefix::States set = closure(whole.start, static_cast<int>(c));
                std::size_t k = 1;
                while (k < starts.size() && starts[k].w != set.w) ++k;
                if (k == starts.size()) starts.push_back(set);
                it = seen.insert(seen.end(), {passed, k});
            }
            class_of[c] = it->second;
        }
    } else {
        starts.push_back(starts[0]);
        class_of.fill(1);
    }
    constexpr std::size_t kMostClasses = 4;
    for (std::size_t k = kMostClasses + 1; k < starts.size(); ++k) starts[kMostClasses] |= starts[k];
    if (starts.size() > kMostClasses + 1) starts.resize(kMostClasses + 1);
    bool tells = false;
    for (std::size_t k = 1; k < starts.size(); ++k) tells = tells || !starts[k].has(Prefix::States::kDone);
    for (unsigned c = 0; c < 128; ++c) {
        const std::size_t k = std::min(class_of[c], kMostClasses) - 1;
        for (std::size_t bit = 0; bit < 2; ++bit) {
            if ((k >> bit) & 1) out.after_[bit * 2 + c / 64] |= std::uint64_t{1} << (c % 64);
        }
    }
    if (!tells) return std::nullopt;
    std::vector<Prefix::States> next(static_cast<std::size_t>(states_));
    std::array<Prefix::States, 128> takes{};
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        const Node& n = nodes_[i];
        if (state_[i] < 0) continue;
        next[static_cast<std::size_t>(state_[i])] = closure(n.next[0], -1);
        const ByteSet& bytes = bytes_[static_cast<std::size_t>(n.bytes)];
        for (unsigned c = 0; c < 128; ++c) {
            if (bytes.has(static_cast<unsigned char>(c))) takes[c].add(state_[i]);
        }
    }
    out.rounds_ = rounds_;
    out.states_ = states_;
    out.words_ = states_ <= 62 ? 1 : 2;
    // Bytes taken by the same states share a class.
    std::vector<Prefix::States> classes;
    for (unsigned c = 0; c < 128; ++c) {
        std::size_t k = 0;
        while (k < classes.size() && classes[k].w != takes[c].w) ++k;
        if (k == classes.size()) classes.push_back(takes[c]);
        out.class_[c] = static_cast<std::uint8_t>(k);
    }
    out.classes_ = classes.size();
    auto put = [&](const Prefix::States& set) {
        if (out.words_ == 2) {
            out.sets_.push_back(set.w[0]);
            out.sets_.push_back(set.w[1]);
            return;
        }
        // Up to 62 states: the marks move to the one word's top bits.
        std::uint64_t w = set.w[0];
        if (set.has(Prefix::States::kDone)) w |= std::uint64_t{1} << 63;
        if (set.has(Prefix::States::kEnd)) w |= std::uint64_t{1} << 62;
        out.sets_.push_back(w);
    };
    out.starts_ = starts.size();
    out.sets_.reserve((starts.size() + classes.size() + next.size()) * out.words_);
    for (const Prefix::States& set : starts) put(set);
    for (const Prefix::States& set : classes) put(set);
    for (const Prefix::States& set : next) put(set);
    return out;
}

bool PrefixBuilder::number_states(int start) {
    constexpr int kFar = INT_MAX;
    std::vector<int>& dist = scratch_;
    dist.assign(nodes_.size(), kFar);
    // Breadth first: a split's next nodes are as far as it, a taking
    // node's one byte farther.
    std::deque<int> todo{start};
    dist[static_cast<std::size_t>(start)] = 0;
    while (!todo.empty()) {
        const int n = todo.front();
        todo.pop_front();
        const Node& node = nodes_[static_cast<std::size_t>(n)];
        const int d = dist[static_cast<std::size_t>(n)];
        for (int m : node.next) {
            if (m <= 0) continue;
            const int md = node.takes() ? d + 1 : d;
            if (md >= dist[static_cast<std::size_t>(m)]) continue;
            dist[static_cast<std::size_t>(m)] = md;
            if (node.takes()) {
                todo.push_back(m);
            } else {
                todo.push_front(m);
            }
        }
    }
    std::vector<int> per_round;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (!nodes_[i].takes() || dist[i] == kFar) continue;
        if (per_round.size() <= static_cast<std::size_t>(dist[i])) per_round.resize(static_cast<std::size_t>(dist[i]) + 1);
        ++per_round[static_cast<std::size_t>(dist[i])];
    }
    int rounds = 0;
    int kept = 0;
    while (static_cast<std::size_t>(rounds) < per_round.size() &&
           kept + per_round[static_cast<std::size_t>(rounds)] <= Prefix::kMostStates) {
        kept += per_round[static_cast<std::size_t>(rounds)];
        ++rounds;
    }
    // One round tells no more than a match's first byte, unless the
    // text's lines and end count.
    if (rounds < (anchored_ ? 1 : 2)) return false;
    rounds_ = rounds;
    // The states left go to the next round's nodes in order.
    state_.assign(nodes_.size(), -1);
    for (int round = 0; round <= rounds; ++round) {
        for (std::size_t i = 0; i < nodes_.size() && states_ < Prefix::kMostStates; ++i) {
            if (nodes_[i].takes() && dist[i] == round) state_[i] = states_++;
        }
    }
    return true;
}

Prefix::States PrefixBuilder::closure(int from, int before) {
    Prefix::States out;
    if (seen_.size() < nodes_.size()) seen_.resize(nodes_.size(), 0);  // older walks' marks are below round_
    if (++round_ == 0) {  // wrapped: no mark may pass for this walk's
        std::fill(seen_.begin(), seen_.end(), 0);
        round_ = 1;
    }
    std::vector<int>& todo = scratch_;
    todo.assign(1, from);
    while (!todo.empty()) {
        const int n = todo.back();
        todo.pop_back();
        if (n < 0 || seen_[static_cast<std::size_t>(n)] == round_) continue;
        seen_[static_cast<std::size_t>(n)] = round_;
        const Node& node = nodes_[static_cast<std::size_t>(n)];
        if (n == 0) {
            out.add(Prefix::States::kDone);
        } else if (n == 1) {
            out.add(Prefix::States::kEnd);
        } else if (node.takes()) {
            const int state = state_[static_cast<std::size_t>(n)];
            out.add(state < 0 ? Prefix::States::kDone : state);
        } else if (node.kind == Kind::Split || before < 0 ||
                   bytes_[static_cast<std::size_t>(node.bytes)].has(static_cast<unsigned char>(before))) {
            todo.insert(todo.end(), node.next.begin(), node.next.end());
        }
    }
    return out;
}

}  // namespace qarv::ui::highlight::prefilter
