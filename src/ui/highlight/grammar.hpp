// TextMate grammars: the set we ship (its index read on first use, each
// grammar parsed and compiled when first needed) and a compiled grammar's
// rules with their scanners.
//
//   grammar::Registry& set = grammar::Registry::builtin();
//   if (const grammar::Entry* e = set.choose("py"))
//       if (grammar::Grammar* g = set.grammar(e->scope_name)) ...   // tokenizer::Tokenizer
//
// A grammar is compiled for one root: its `$base` is that root, and every
// grammar it includes by scope name is compiled again inside it, when a
// search first reaches that include (a fence of another language inside
// markdown compiles that language only once such a fence is met). An include
// of a scope the set does not hold, or cannot read, matches nothing.
//
// A thread that must not wait on such a compile holds a NoCompiles: there an
// include not compiled yet matches nothing for now (the rule's lists are
// held_off()); compile_held_off(), on a thread that may wait, compiles what
// was met.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "common/scoped_flag.hpp"
#include "ui/highlight/json.hpp"
#include "ui/highlight/scanner.hpp"
#include "ui/highlight/selector.hpp"

namespace qarv::ui::highlight::grammar {

using Json = json::Value;
using RuleId = int;
// Pattern ids of an end and a while pattern in a scanner's list.
inline constexpr RuleId kEndRule = -1;
inline constexpr RuleId kWhileRule = -2;

// A scope name or content name; "$1" and "${1:/downcase}" refer to groups.
struct Name {
    std::string text;
    bool has_captures = false;
    // The name with its group references filled in from `line`.
    std::string resolve(std::string_view line, const Captures& captures) const;
};

// Names are held once per grammar (the same scope names come back in many
// rules and captures); null is no name.
using NameRef = const Name*;

struct CaptureRule {
    NameRef name = nullptr;
    NameRef content_name = nullptr;
    RuleId retokenize = 0;  // the rule that tokenises the captured text again
};
using CaptureList = std::vector<std::optional<CaptureRule>>;

// A pattern's source as given, with "\z" rewritten.
struct Source {
    std::string text;
    bool has_anchor = false;      // uses \A or \G
    bool has_back_refs = false;   // uses \1 and the like (end and while only)

    static Source from(std::string_view raw);
    // \A and \G kept where allowed, made unmatchable elsewhere.
    std::string with_anchors(bool allow_a, bool allow_g) const;
    static std::string resolve_anchors(const std::string& text, bool has_anchor, bool allow_a, bool allow_g);
    // Back-references replaced by the escaped text of the begin match's groups.
    std::string with_back_refs(std::string_view line, const Captures& captures) const;
    // The empty source, of rules without a match or an end.
    static const Source& none();
};
// Like names, a grammar holds each pattern source once.
using SourceRef = const Source*;

enum class Kind { Match, IncludeOnly, BeginEnd, BeginWhile };

struct Rule {
    Kind kind = Kind::IncludeOnly;
    NameRef name = nullptr;
    NameRef content_name = nullptr;
    SourceRef match = &Source::none();  // match or begin
    SourceRef end = &Source::none();    // end or while
    CaptureList captures;  // of the match or the begin
    CaptureList end_captures;  // of the end or the while
    std::vector<RuleId> patterns;
    bool has_missing_patterns = false;
    bool apply_end_pattern_last = false;
    // Stands for an include of another grammar, whose rule becomes its one
    // pattern once compiled.
    bool links = false;
};

struct Injection {
    selector::Matcher matcher;
    int priority = 0;
    RuleId rule = 0;
};

// One compiled scanner: the patterns' rule ids in list order.
struct CompiledList {
    std::unique_ptr<Scanner> scanner;
    std::vector<RuleId> ids;
};

class Registry;

// While one is alive, includes of other grammars are not compiled on this
// thread (see Grammar::held_off).
using NoCompiles = scoped_flag::ScopedFlag<struct NoCompilesTag>;

class Grammar {
public:
    // Compiles every rule reachable from the root, but for includes of other
    // grammars; throws on a malformed grammar.
    Grammar(Registry& registry, std::string scope_name);
    ~Grammar();

    const std::string& scope_name() const { return scope_name_; }
    RuleId root() const { return root_; }
    const Rule& rule(RuleId id) const { return rules_[static_cast<std::size_t>(id)]; }
    const std::vector<Injection>& injections() const { return injections_; }
    std::size_t rule_count() const { return rules_.size(); }

    // The scanner of a rule's patterns (with its end, for begin/end rules),
    // or of its while pattern. `end_source` is the end or while with
    // back-references resolved, when it has any. Its patterns compile when
    // first searched: one that does not fails that search, naming itself.
    tl::expected<CompiledList*, std::string> scanner(RuleId id, const std::string* end_source, bool allow_a,
                                                     bool allow_g);
    tl::expected<CompiledList*, std::string> while_scanner(RuleId id, const std::string* while_source,
                                                           bool allow_a, bool allow_g);

    // Held while tokenising: scanners are built lazily and keep match state.
    std::mutex& mutex() { return mutex_; }

    // Whether the lists of rule `id`'s patterns lack an include of another
    // grammar that a NoCompiles held off: they match as if it matched
    // nothing, and are built again once it is compiled.
    bool held_off(RuleId id) const;
    // Compiles the includes held off so far; false when there were none.
    bool compile_held_off();

private:
    friend class Compiler;
    struct Links;
    struct Cached {
        CompiledList list;
        std::string end_source;
        bool built = false;
    };
    struct Lists {
        std::array<Cached, 4> patterns;
        std::array<Cached, 4> whiles;
        int anchored = -1;  // whether the pattern list uses \A or \G; -1 until known
        // Lists whose end or while was filled in from a begin match, by that
        // text, a few at most per variant.
        std::array<std::unordered_map<std::string, std::unique_ptr<Cached>>, 4> filled_patterns;
        std::array<std::unordered_map<std::string, std::unique_ptr<Cached>>, 4> filled_whiles;
        // Built while an include was held off, at this count of links made.
        bool partial = false;
        std::uint32_t linked = 0;
    };

    // Adds the patterns of rule `id` to `out`, compiling the includes of
    // other grammars it reaches; `partial` is set when one was held off.
    void collect(RuleId id, std::vector<std::pair<const Source*, RuleId>>& out, std::vector<RuleId>& path,
                 bool& partial);
    // Compiles the grammar that include `id` names, and every other include
    // of it waiting so far.
    void link(RuleId id);
    tl::expected<CompiledList*, std::string> build(Cached& slot, std::vector<std::pair<const Source*, RuleId>> items,
                                                   int end_index, const std::string* end_source, bool allow_a,
                                                   bool allow_g);
    // One pattern for every list that has it.
    std::shared_ptr<const Pattern> pattern(std::string source);
    // One for every list whose end or while was filled in with this text.
    std::shared_ptr<const Pattern> filled_pattern(std::string source);
    // The slot of a list whose end or while `source` fills in, made on first use.
    static Cached& filled_slot(std::unordered_map<std::string, std::unique_ptr<Cached>>& slots, const std::string& source);
    Lists& lists(RuleId id);

    std::string scope_name_;
    RuleId root_ = 0;
    // Rules stay in place as includes add more: the tokenizer holds them.
    std::deque<Rule> rules_;
    std::deque<Name> names_;  // what the rules' NameRefs point at
    std::deque<Source> sources_;  // and their SourceRefs
    std::vector<std::unique_ptr<Lists>> lists_;  // made when a rule is first searched
    // Keyed by the patterns' own sources.
    std::unordered_map<std::string_view, std::shared_ptr<const Pattern>> patterns_;
    std::unordered_map<std::string_view, std::shared_ptr<const Pattern>> filled_;
    std::vector<Injection> injections_;
    // What compiling an include later needs; none once none is left.
    std::unique_ptr<Links> links_;
    std::uint32_t linked_ = 0;  // includes compiled so far
    std::vector<RuleId> held_off_;
    std::mutex mutex_;
};

// One grammar of the index.
struct Entry {
    std::string file;
    std::string scope_name;
    std::string name;
    std::vector<std::string> extensions;
};

class Registry {
public:
    // The text of a grammar file; none when it cannot be read.
    using Loader = std::function<std::optional<std::string>(std::string_view file)>;

    Registry(std::vector<Entry> entries, Loader load);
    // The built-in set; its index is read on first use.
    static Registry& builtin();
    static tl::expected<std::vector<Entry>, std::string> parse_index(std::string_view json);

    const std::vector<Entry>& entries() const { return entries_; }
    // The grammar for a language name as a fence or a file gives it.
    const Entry* choose(std::string_view language) const;
    // The grammar with this scope name, compiled on first use; none when the
    // set has no such grammar or it cannot be compiled.
    Grammar* grammar(std::string_view scope_name);
    // Whether the index lists this scope name.
    bool has(std::string_view scope_name) const;
    // The parsed grammar file, read again on each call (compiles keep none of
    // it); none when missing or not valid JSON.
    std::shared_ptr<const Json> raw(std::string_view scope_name);

private:
    std::vector<Entry> entries_;
    Loader load_;
    std::recursive_mutex mutex_;
    std::map<std::string, std::unique_ptr<Grammar>, std::less<>> grammars_;
    std::map<std::string, bool, std::less<>> broken_;
};

// Every pattern a grammar holds as searched (end and while patterns with
// their back-references filled in, every way its anchors can be read), each
// after the key that holds it.
struct PatternSource {
    std::string key;
    std::string text;
};
std::vector<PatternSource> pattern_sources(const Json& grammar);
// The same, compiled on their own; each failure as a message.
std::vector<std::string> pattern_errors(const Json& grammar);

}  // namespace qarv::ui::highlight::grammar
