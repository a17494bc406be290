#include "ui/highlight.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <iterator>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <map>
#include <set>

#include "common/hash.hpp"
#include "ui/highlight/grammar.hpp"
#include "ui/highlight/id_map.hpp"
#include "ui/highlight/palette.hpp"
#include "ui/highlight/tokenizer.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::highlight {

namespace {

std::atomic<grammar::Registry*> g_registry{nullptr};
std::atomic<std::uint64_t> g_tokenised{0};
std::atomic<std::int64_t> g_budget_ms{kBudget.count()};
std::atomic<std::uint64_t> g_plain_answers{0};
std::atomic<std::uint64_t> g_compiles_done{0};

// Compiles handed to a runner, and what they gave: by grammar set, by scope
// name, the compiled grammar (null for one that failed to compile).
struct Deferral {
    std::mutex mutex;
    Runner run;
    std::function<void()> on_ready;
    std::map<const grammar::Registry*, std::map<std::string, grammar::Grammar*, std::less<>>> done;
    std::map<const grammar::Registry*, std::set<std::string, std::less<>>> pending;
    // Grammars with a job queued to compile the includes they held off.
    std::set<const grammar::Grammar*> linking;
    std::size_t jobs = 0;
};

Deferral& deferral() {
    static Deferral* d = new Deferral();
    return *d;
}

// Whether the code is within the size limits; lines split at "\n", a final
// "\n" starting no line, each measured without a trailing "\r".
bool within_limits(std::string_view code) {
    if (code.empty() || code.size() > kMaxCodeBytes) return false;
    // No line of a block this short is too long, nor are there too many.
    static_assert(kMaxLineBytes + 1 <= kMaxLines);
    if (code.size() <= kMaxLineBytes) return true;
    std::size_t lines = 0;
    std::size_t from = 0;
    while (from < code.size()) {
        std::size_t nl = code.find('\n', from);
        std::size_t end = nl == std::string_view::npos ? code.size() : nl;
        std::size_t len = end - from;
        if (len > 0 && code[end - 1] == '\r') --len;
        if (len > kMaxLineBytes) return false;
        if (++lines > kMaxLines) return false;
        if (nl == std::string_view::npos) break;
        from = nl + 1;
    }
    return true;
}

// Styles of one call: the kind of each scope stack met (per class of text),
// the stacks numbered as they are pushed.
class Styler {
public:
    Styler() : plain_(tui::Style{}.with_fg(theme::code_plain())) { states_.push_back(State{}); }

    void push(std::uint32_t scope, std::string_view name) {
        const std::uint64_t key = (static_cast<std::uint64_t>(current()) << 32) | scope;
        path_.push_back(children_.get(key, [&] {
            states_.push_back(State{});
            return static_cast<std::uint32_t>(states_.size() - 1);
        }));
        names_.push_back(name);
    }
    bool pop() {
        if (path_.empty()) return false;
        path_.pop_back();
        names_.pop_back();
        return true;
    }
    // The scopes open between two lines, to come back to.
    struct Position {
        std::vector<std::uint32_t> path;
        std::vector<std::string_view> names;
    };
    Position position() const { return Position{path_, names_}; }
    void rewind(Position p) {
        path_ = std::move(p.path);
        names_ = std::move(p.names);
    }
    // As push_span, the kind looked up once per stack and class of text.
    void span(std::vector<tui::Span>& spans, std::string_view text) {
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
        if (text.empty()) return;
        const std::size_t cls = palette::text_class(text);
        std::int8_t& kind = states_[current()].kinds[cls];
        if (kind == kUnknown) {
            std::optional<Tok> k = palette::token(names_, palette::class_text(cls));
            kind = k ? static_cast<std::int8_t>(*k) : kNone;
        }
        spans.emplace_back(text, kind == kNone ? plain_ : style(static_cast<Tok>(kind)));
    }

private:
    static constexpr std::int8_t kUnknown = -2;
    static constexpr std::int8_t kNone = -1;
    static constexpr std::size_t kKinds = static_cast<std::size_t>(Tok::OperatorWord) + 1;
    struct State {
        std::array<std::int8_t, palette::kTextClasses> kinds{kUnknown, kUnknown, kUnknown, kUnknown};
    };
    std::uint32_t current() const { return path_.empty() ? 0 : path_.back(); }
    const tui::Style& style(Tok kind) {
        auto& slot = styles_[static_cast<std::size_t>(kind)];
        if (!slot) slot = palette::style(kind);
        return *slot;
    }

    tui::Style plain_;
    std::vector<State> states_;
    IdMap children_;  // a state's child by its scope
    std::vector<std::uint32_t> path_;
    std::vector<std::string_view> names_;
    std::array<std::optional<tui::Style>, kKinds> styles_{};
};

// The tokenising of the code this thread highlighted last, kept after its
// last whole line: code that grows at its end (the open fence of an answer
// being streamed) is tokenised from there on, not again from its start.
struct Resumed {
    Resumed(grammar::Grammar& g, std::size_t theme) : grammar(&g), theme(theme), tok(g) {}

    grammar::Grammar* grammar;
    std::size_t theme;
    std::string code;        // the whole lines tokenised, each with its "\n"
    std::size_t lines = 0;   // how many they are: the first lines of `result`
    std::string partial;     // the last line given after them, without its "\n"
    cache::Cache::Value result;
    tokenizer::Tokenizer tok;
    Styler styler;
    // Time spent on those lines: the budget is for the whole code.
    tokenizer::Tokenizer::Clock::duration spent{};
};

thread_local std::unique_ptr<Resumed> t_resumed;

// How tokenising went when it could not give the lines.
enum class Wait {
    None,
    Busy,      // the grammar is in use by a compile
    Includes,  // it reached includes of other grammars not compiled yet
};

cache::Cache::Value tokenise_locked(grammar::Grammar& g, std::string_view code, std::size_t theme, bool& complete,
                                    std::string_view& grown);

// The highlighted lines of `code`, or null when tokenising failed or must
// wait (`wait` then says why). With compiles deferred nothing is compiled
// here: a grammar in use by a compile, or code that reaches an include not
// compiled yet, waits for a job. `grown` becomes the code this thread gave
// last, when `code` is that code grown and was tokenised on from it.
cache::Cache::Value tokenise(grammar::Grammar& g, std::string_view code, std::size_t theme, bool deferred,
                             Wait& wait, std::string_view& grown) {
    std::unique_lock lock(g.mutex(), std::defer_lock);
    bool complete = true;
    if (!deferred) {
        lock.lock();
        return tokenise_locked(g, code, theme, complete, grown);
    }
    if (!lock.try_lock()) {
        wait = Wait::Busy;
        return nullptr;
    }
    grammar::NoCompiles here;
    cache::Cache::Value value = tokenise_locked(g, code, theme, complete, grown);
    if (complete) return value;
    t_resumed.reset();
    wait = Wait::Includes;
    return nullptr;
}

// The same, the grammar's mutex held; `complete` is cleared when a line
// tokenised here, failed or not, met an include held off.
cache::Cache::Value tokenise_locked(grammar::Grammar& g, std::string_view code, std::size_t theme, bool& complete,
                                    std::string_view& grown) {
    using Clock = tokenizer::Tokenizer::Clock;
    g_tokenised.fetch_add(1, std::memory_order_relaxed);
    std::unique_ptr<Resumed>& r = t_resumed;
    std::vector<tui::Line> out;
    if (r && r->grammar == &g && r->theme == theme && code.starts_with(r->code)) {
        const std::size_t given = r->code.size() + r->partial.size();
        if (code.size() > given && code.substr(r->code.size()).starts_with(r->partial)) grown = code.substr(0, given);
        out.reserve(r->result->size() + 1);
        out.insert(out.end(), r->result->begin(), r->result->begin() + static_cast<std::ptrdiff_t>(r->lines));
    } else {
        r = std::make_unique<Resumed>(g, theme);
    }
    const Clock::time_point start = Clock::now();
    Clock::time_point whole = start;
    r->tok.set_deadline(start + (std::chrono::milliseconds(g_budget_ms.load(std::memory_order_relaxed)) - r->spent));
    std::vector<tokenizer::ScopeOp> ops;
    std::vector<tui::Span> spans;  // a line's, moved into a vector of its size
    std::size_t from = r->code.size();
    r->partial.clear();
    while (from < code.size()) {
        std::size_t nl = code.find('\n', from);
        std::size_t end = nl == std::string_view::npos ? code.size() : nl + 1;
        std::string_view line = code.substr(from, end - from);
        // A last line without its line feed may still grow: it is tokenised
        // from the state before it, which is kept.
        std::optional<std::pair<tokenizer::Tokenizer::Mark, Styler::Position>> before;
        if (nl == std::string_view::npos) before.emplace(r->tok.mark(), r->styler.position());
        ops.clear();
        const tokenizer::Tokenizer::Outcome outcome = r->tok.line(line, ops);
        complete = complete && outcome.complete;
        if (!outcome) {
            r.reset();
            return nullptr;
        }
        spans.clear();
        std::size_t at = 0;
        for (const tokenizer::ScopeOp& op : ops) {
            std::size_t off = std::min<std::size_t>(op.offset, line.size());
            if (off > at) {
                r->styler.span(spans, line.substr(at, off - at));
                at = off;
            }
            if (op.push) {
                r->styler.push(op.scope, r->tok.scope(op.scope));
            } else if (!r->styler.pop()) {
                r.reset();
                return nullptr;
            }
        }
        if (at < line.size()) r->styler.span(spans, line.substr(at));
        out.emplace_back(
            std::vector<tui::Span>(std::make_move_iterator(spans.begin()), std::make_move_iterator(spans.end())));
        if (before) {
            r->tok.rewind(std::move(before->first));
            r->styler.rewind(std::move(before->second));
            r->partial.assign(line);
        } else {
            r->code.append(line);
            ++r->lines;
            whole = Clock::now();
        }
        from = end;
    }
    r->spent += whole - start;
    r->result = std::make_shared<const std::vector<tui::Line>>(std::move(out));
    return r->result;
}

// Searches `code` with the grammar for at most `budget`, its mutex held, so
// that the patterns its lines need are built, and the includes they reach
// compiled, before drawing. Touches no theme: nothing is styled here.
void warm(grammar::Grammar& g, std::string_view code, std::chrono::milliseconds budget) {
    // A failed search only leaves some patterns to be built when drawing.
    try {
        tokenizer::Tokenizer tok(g, tokenizer::Tokenizer::Clock::now() + budget);
        std::vector<tokenizer::ScopeOp> ops;
        std::size_t from = 0;
        while (from < code.size()) {
            const std::size_t nl = code.find('\n', from);
            const std::size_t end = nl == std::string_view::npos ? code.size() : nl + 1;
            ops.clear();
            if (!tok.line(code.substr(from, end - from), ops)) break;
            from = end;
        }
    } catch (const std::exception&) {
    }
}

// The end of every job: its count, and the wake-up of whoever draws.
void job_done() {
#if defined(__GLIBC__)
    // A compile reads the grammars it includes and frees them at its end
    // (megabytes for a large one): hand those pages back rather than keep
    // them resident.
    malloc_trim(0);
#endif
    Deferral& d = deferral();
    std::function<void()> on_ready;
    {
        std::lock_guard lock(d.mutex);
        --d.jobs;
        on_ready = d.on_ready;
    }
    g_compiles_done.fetch_add(1, std::memory_order_acq_rel);
    if (on_ready) on_ready();
}

// Compiles the grammar and searches the first lines of the code it is first
// wanted for with it.
void compile_job(grammar::Registry& registry, const std::string& scope, const std::string& code) {
    grammar::Grammar* g = registry.grammar(scope);
    if (g) {
        std::lock_guard lock(g->mutex());
        warm(*g, code, std::chrono::milliseconds(g_budget_ms.load(std::memory_order_relaxed)));
    }
    Deferral& d = deferral();
    {
        std::lock_guard lock(d.mutex);
        d.done[&registry][scope] = g;
        d.pending[&registry].erase(scope);
    }
    job_done();
}

// While a job links, the code of its grammar that is not cached is drawn
// plain: its search of the code stops after this long.
constexpr std::chrono::milliseconds kLinkWarm{20};

// Compiles the includes of other grammars that drawing `code` reached, and
// searches the code, compiling those it reaches further.
void link_job(grammar::Grammar& g, const std::string& code) {
    Deferral& d = deferral();
    {
        // Includes held off from now on want a job of their own.
        std::lock_guard lock(d.mutex);
        d.linking.erase(&g);
    }
    {
        std::lock_guard lock(g.mutex());
        const std::chrono::milliseconds budget(g_budget_ms.load(std::memory_order_relaxed));
        if (g.compile_held_off()) warm(g, code, std::min(kLinkWarm, budget));
    }
    job_done();
}

// Hands a job to compile what `code` reached in `g` and held off, unless one
// is queued already.
void link_later(grammar::Grammar& g, std::string_view code) {
    Deferral& d = deferral();
    std::unique_lock lock(d.mutex);
    if (!d.run || !d.linking.insert(&g).second) return;
    ++d.jobs;
    Runner run = d.run;
    lock.unlock();
    run([&g, code = std::string(code)] { link_job(g, code); });
}

// The compiled grammar for `scope`. With compiles deferred (`deferred` is
// set), one not compiled yet is handed to the runner (once) and `waiting` is
// set; the answer is then null.
grammar::Grammar* grammar_for(grammar::Registry& registry, const std::string& scope, std::string_view code,
                              bool& deferred, bool& waiting) {
    Deferral& d = deferral();
    std::unique_lock lock(d.mutex);
    if (!d.run) {
        lock.unlock();
        return registry.grammar(scope);
    }
    deferred = true;
    if (auto set = d.done.find(&registry); set != d.done.end())
        if (auto it = set->second.find(scope); it != set->second.end()) return it->second;
    waiting = true;
    if (!d.pending[&registry].insert(scope).second) return nullptr;
    ++d.jobs;
    Runner run = d.run;
    lock.unlock();
    // The job searches only as much code as one frame's worth of first lines.
    constexpr std::size_t kWarmBytes = 4096;
    run([&registry, scope, code = std::string(code.substr(0, std::min(code.size(), kWarmBytes)))] {
        compile_job(registry, scope, code);
    });
    return nullptr;
}

}  // namespace

void defer_compiles(Runner run, std::function<void()> on_ready) {
    Deferral& d = deferral();
    std::lock_guard lock(d.mutex);
    d.run = std::move(run);
    d.on_ready = std::move(on_ready);
}

std::uint64_t plain_answers() { return g_plain_answers.load(std::memory_order_acquire); }
std::uint64_t compiles_done() { return g_compiles_done.load(std::memory_order_acquire); }

bool compiling() {
    Deferral& d = deferral();
    std::lock_guard lock(d.mutex);
    return d.jobs > 0;
}

void push_span(std::vector<tui::Span>& spans, std::string_view text, std::span<const std::string_view> stack) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    if (text.empty()) return;
    std::optional<Tok> kind = palette::token(stack, text);
    tui::Style style = kind ? palette::style(*kind) : tui::Style{}.with_fg(theme::code_plain());
    spans.emplace_back(text, style);
}

std::optional<Lines> code(std::string_view code, std::string_view language) {
    if (PlainOnly::raised() || language.empty() || !within_limits(code)) return std::nullopt;
    const cache::Key key{std::min<std::size_t>(theme::registry::stored_active_index(), 20), language, code};
    cache::Cache& c = cache::CACHE();
    if (auto hit = c.lookup(key)) {
        if (!*hit) return std::nullopt;
        return Lines(std::move(*hit));
    }
    grammar::Registry* set = g_registry.load();
    grammar::Registry& registry = set ? *set : grammar::Registry::builtin();
    const grammar::Entry* entry = registry.choose(language);
    if (!entry) return std::nullopt;
    bool deferred = false;
    bool waiting = false;
    grammar::Grammar* g = grammar_for(registry, entry->scope_name, code, deferred, waiting);
    if (waiting) g_plain_answers.fetch_add(1, std::memory_order_acq_rel);
    if (!g) return std::nullopt;
    Wait wait = Wait::None;
    std::string_view grown;
    cache::Cache::Value value = tokenise(*g, code, key.theme, deferred, wait, grown);
    if (wait != Wait::None) {
        // Drawn plain until a job is done (the one under way, or one handed now).
        g_plain_answers.fetch_add(1, std::memory_order_acq_rel);
        if (wait == Wait::Includes) link_later(*g, code);
        return std::nullopt;
    }
    // The code it grew from (an open fence a chunk ago) is not asked for again:
    // growing code fills the cache with one version alone.
    if (!grown.empty()) c.erase(cache::Key{key.theme, language, grown});
    c.insert(key, value);
    if (!value) return std::nullopt;
    return Lines(std::move(value));
}

void set_registry(grammar::Registry* registry) {
    g_registry.store(registry);
    t_resumed.reset();
}
void set_budget(std::chrono::milliseconds budget) { g_budget_ms.store(budget.count()); }
std::uint64_t tokenise_count() { return g_tokenised.load(std::memory_order_relaxed); }

namespace cache {

std::size_t Cache::Hash::operator()(const Key& k) const {
    // Keys are whole code blocks, and a hit hashes its key once per frame.
    return static_cast<std::size_t>(hash::bytes(k.language, hash::bytes(k.code, k.theme)));
}

std::size_t Cache::cost(const Key& key, const Value& value) {
    std::size_t n = key.language.size() + key.code.size();
    if (!value) return n;
    for (const tui::Line& line : *value) {
        n += kLineCost;
        for (const tui::Span& s : line.spans) n += kSpanCost + s.content.size();
    }
    return n;
}

void Cache::erase(const Key& key) {
    std::lock_guard lock(mutex_);
    if (auto it = map_.find(key); it != map_.end()) {
        bytes_ -= it->second.cost;
        map_.erase(it);
    }
}

std::optional<Cache::Value> Cache::lookup(const Key& key) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second.value;
}

void Cache::insert(const Key& key, Value value) {
    const std::size_t n = cost(key, value);
    std::lock_guard lock(mutex_);
    if (auto it = map_.find(key); it != map_.end()) {
        bytes_ -= it->second.cost;
        map_.erase(it);
    }
    if (map_.size() >= kMaxEntries || bytes_ + n > kMaxBytes) {
        map_.clear();
        bytes_ = 0;
    }
    if (n > kMaxBytes) return;
    map_.emplace(Stored{key.theme, std::string(key.language), std::string(key.code)}, Entry{std::move(value), n});
    bytes_ += n;
}

std::size_t Cache::size() const {
    std::lock_guard lock(mutex_);
    return map_.size();
}

std::size_t Cache::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

void Cache::clear() {
    std::lock_guard lock(mutex_);
    map_.clear();
    bytes_ = 0;
}

Cache& CACHE() {
    static Cache* cache = new Cache();
    return *cache;
}

}  // namespace cache

}  // namespace qarv::ui::highlight
