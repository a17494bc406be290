/*
 * Turns TextMate-style JSON grammars into numbered rules, and those rules into the pattern lists
 * that lines are scanned with. Registry maps a language or scope name to an index entry and keeps
 * one Grammar per scope, whose constructor runs Compiler over the parsed JSON. An include of
 * another grammar starts as an empty rule; collect() has it compiled when a list first reaches it,
 * or notes it for compile_held_off() while NoCompiles is raised. scanner() and while_scanner()
 * flatten a rule into a list, cached by anchor variant and filled-in end text.
 */
#include "ui/highlight/grammar.hpp"

#include <algorithm>
#include <deque>
#include <cctype>
#include <stdexcept>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "ui/highlight/embedded.hpp"

namespace qarv::ui::highlight::grammar {

namespace {

// Takes a char of any value, unlike std::isdigit, which must not be given a negative one.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII only, so the bytes of a multi-byte UTF-8 character pass through unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// "$1" or "${1:/downcase}" at `i`: the group, the command and the length.
struct Reference {
    int group = -1;
    int command = 0;  // 0 none, 1 downcase, 2 upcase
    // Bytes covered, the "$" included; 0 says there is no reference here, and callers test just
    // this.
    std::size_t length = 0;
};

// "$12" gives group 12 and length 3; "${1:/upcase}" gives group 1, command 2 and length 12. Braces
// count only with one of the two commands, so "${1}" is plain text.
Reference reference_at(std::string_view s, std::size_t i) {
    Reference r;
    if (s[i] != '$' || i + 1 >= s.size()) return r;
    if (is_digit(s[i + 1])) {
        std::size_t e = i + 1;
        // The cap keeps a long run of digits from overflowing int: the largest step is 1,000,000 *
        // 10 + 9. The whole run still counts towards the length.
        int n = 0;
        while (e < s.size() && is_digit(s[e])) n = std::min(n * 10 + (s[e++] - '0'), 1'000'000);
        return {n, 0, e - i};
    }
    if (s[i + 1] != '{') return r;
    std::size_t e = i + 2;
    int n = 0;
    while (e < s.size() && is_digit(s[e])) n = std::min(n * 10 + (s[e++] - '0'), 1'000'000);
    if (e == i + 2) return r;
    for (auto [word, command] : {std::pair{std::string_view(":/downcase}"), 1}, {std::string_view(":/upcase}"), 2}}) {
        // `e` is at most s.size(), so substr cannot throw; a text cut short merely compares
        // unequal.
        if (s.substr(e, word.size()) == word) return {n, command, e + word.size() - i};
    }
    return r;
}

bool has_references(std::string_view s) {
    for (std::size_t i = s.find('$'); i != std::string_view::npos; i = s.find('$', i + 1)) {
        if (reference_at(s, i).length) return true;
    }
    return false;
}


// The text of a group, or empty when it took no part.
std::string_view group_text(std::string_view line, const Captures& c, int group) {
    // A group that did not take part has a negative start. One that ends past the line gives
    // nothing rather than a cut-off piece.
    int s = c.start(group);
    int e = c.end(group);
    if (s < 0 || e < s || static_cast<std::size_t>(e) > line.size()) return {};
    return line.substr(static_cast<std::size_t>(s), static_cast<std::size_t>(e - s));
}

// Absent is fine and gives null, but a value of another type throws, which ends the whole compile:
// Registry::grammar() or Grammar::link() catches it. Compare name_of(), which ignores such a
// value.
const Json* string_member(const Json& desc, const char* key) {
    const Json* it = desc.find(key);
    if (!it) return nullptr;
    if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a string");
    return it;
}

}  // namespace

// Fills the group references of a scope name: "meta.${1:/downcase}" with group 1 holding ".IF"
// gives "meta.if". The group's leading dots are dropped so that they do not double the dot already
// in the name.
std::string Name::resolve(std::string_view line, const Captures& captures) const {
    if (!has_captures || captures.count() == 0) return text;
    std::string out;
    std::string_view s = text;
    for (std::size_t i = 0; i < s.size();) {
        Reference r = reference_at(s, i);
        if (!r.length) {
            out += s[i++];
            continue;
        }
        // A group number the match does not have stays in the name as written, while a group that
        // exists but took no part is replaced by nothing.
        if (r.group >= captures.count()) {
            out.append(s.substr(i, r.length));
            i += r.length;
            continue;
        }
        std::string_view v = group_text(line, captures, r.group);
        while (!v.empty() && v.front() == '.') v.remove_prefix(1);
        for (char c : v) out += r.command == 1 ? ascii_lower(c) : r.command == 2 ? ascii_upper(c) : c;
        i += r.length;
    }
    return out;
}

// Reads a pattern as the grammar has it: "a\z" becomes "a$(?!\n)(?<!\n)", and the flags note
// whether later steps have anchors or back references to replace. The scan goes on two characters
// after each backslash, so in "\\z" the second backslash is not taken for the start of "\z".
Source Source::from(std::string_view raw) {
    Source src;
    std::string out;
    bool rewritten = false;
    std::size_t last = 0;
    for (std::size_t i = raw.find('\\'); i != std::string_view::npos && i + 1 < raw.size();
         i = raw.find('\\', i + 2)) {
        char next = raw[i + 1];
        if (next == 'z') {
            out.append(raw.substr(last, i - last));
            out += "$(?!\\n)(?<!\\n)";
            last = i + 2;
            rewritten = true;
        } else if (next == 'A' || next == 'G') {
            src.has_anchor = true;
        }
    }
    if (rewritten) {
        out.append(raw.substr(last));
        src.text = std::move(out);
    } else {
        src.text = std::string(raw);
    }
    // Any backslash before a digit, as with_back_refs replaces them.
    const std::string& t = src.text;
    // This scan moves by one character, not two, so an escaped backslash before a digit counts as
    // well; with_back_refs() walks the text in the same way, and the two must agree.
    for (std::size_t i = t.find('\\'); i != std::string::npos && !src.has_back_refs; i = t.find('\\', i + 1)) {
        src.has_back_refs = i + 1 < t.size() && is_digit(t[i + 1]);
    }
    return src;
}

// Built on the first call and kept until the program ends, so a pointer to it does not dangle.
const Source& Source::none() {
    static const Source empty;
    return empty;
}

std::string Source::with_anchors(bool allow_a, bool allow_g) const { return resolve_anchors(text, has_anchor, allow_a, allow_g); }

// Leaves an allowed anchor to the regex engine and swaps the letter of a forbidden one for U+FFFF,
// keeping its backslash. It takes text and flag apart from a Source because build() passes an end
// already filled in, with the flag of the source it came from.
std::string Source::resolve_anchors(const std::string& text, bool has_anchor, bool allow_a, bool allow_g) {
    if (!has_anchor) return text;
    // An escaped U+FFFF never occurs in text, so the anchor can never match.
    static constexpr std::string_view kNever = "\xEF\xBF\xBF";
    std::string out;
    // A replaced letter grows from one byte to three, so 8 spare bytes cover four of them without
    // another allocation.
    out.reserve(text.size() + 8);
    std::size_t last = 0;
    for (std::size_t i = text.find('\\'); i != std::string::npos && i + 1 < text.size(); i = text.find('\\', i + 2)) {
        char next = text[i + 1];
        if ((next == 'A' && !allow_a) || (next == 'G' && !allow_g)) {
            out.append(text, last, i + 1 - last);
            out += kNever;
            last = i + 2;
        }
    }
    out.append(text, last, std::string::npos);
    return out;
}

// Puts the text captured by a begin into the end or while that refers to it: "^\1$" with group 1
// holding "a.b" gives "^a\.b$". A reference to a group the match does not have is removed, leaving
// nothing in its place.
std::string Source::with_back_refs(std::string_view line, const Captures& captures) const {
    std::string out;
    const std::string& s = text;
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == '\\' && i + 1 < s.size() && is_digit(s[i + 1])) {
            std::size_t e = i + 1;
            int n = 0;
            while (e < s.size() && is_digit(s[e])) n = std::min(n * 10 + (s[e++] - '0'), 1'000'000);
            if (n < captures.count()) {
                for (char c : group_text(line, captures, n)) {
                    // The captured text must match literally. Blanks and "#" are escaped too,
                    // since in a pattern in extended mode they would be skipped or start a
                    // comment.
                    if (std::string_view("-\\{}*+?|^$.,[]()#").find(c) != std::string_view::npos || c == ' ' ||
                        c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                        out += '\\';
                    }
                    out += c;
                }
            }
            i = e;
            continue;
        }
        out += s[i++];
    }
    return out;
}

// What a grammar keeps while includes of other grammars wait to be compiled:
// the instances (each grammar read into it, the root being 0) by scope name,
// and the rules of each that later includes may name again, so that a rule
// keeps one id however it is reached.
struct Grammar::Links {
    explicit Links(Registry& r) : registry(r) {}

    struct Include {
        std::string scope;
        std::string key;  // a repository entry; empty: the grammar's root
    };

    Registry& registry;
    std::map<std::string, int, std::less<>> instances;  // -1: could not be read
    // Starts at 1 because 0 is the grammar that is being built.
    int next_instance = 1;
    // The root rule of each instance, by instance number; it outlives the Compiler, so "$base" and
    // "$self" give the same rule in a later link.
    std::map<int, RuleId> roots;
    std::map<std::pair<int, std::string>, RuleId> entries;  // top-level repository entries
    // Entered once for a scope and key, and kept after linking, so a later include of the same
    // thing reuses the rule and is not queued again.
    std::map<std::pair<std::string, std::string>, RuleId> includes;  // the rule of each include
    // Ids only grow, so the map's order by id is the order in which the includes were met.
    std::map<RuleId, Include> waiting;  // those not compiled yet, in the order met
};

// Builds a grammar's rules: each rule description gets one id, given before
// its children are compiled, so rules may refer to themselves. An include of
// another grammar gets a rule of its own, linked to what it names later (see
// link); the ids of what an earlier compile made are kept in Grammar::Links.
class Compiler {
public:
    // Both maps are keyed by views into the stored texts and hold pointers to the stored objects,
    // so names_ and sources_ must keep their elements in place as they grow.
    Compiler(Grammar& g, Grammar::Links& links) : g_(g), links_(links) {
        // A later compile finds the names and sources an earlier one made.
        for (const Name& n : g_.names_) interned_.emplace(n.text, &n);
        for (const Source& s : g_.sources_) sources_.emplace(s.text, &s);
    }

    // A layer of repository entries; inner layers shadow outer ones.
    struct Repo {
        int instance = 0;
        const Json* local = nullptr;
        std::shared_ptr<const Repo> parent;
        // The entry, and whether it is one of the grammar's own top-level ones.
        std::pair<const Json*, bool> find(std::string_view name) const {
            // Walks from the innermost layer outwards, past layers without a repository. The flag
            // is true just for a hit in the layer that has no parent, which is the grammar's own
            // repository; include() relies on it to choose entry().
            for (const Repo* r = this; r; r = r->parent.get()) {
                if (!r->local) continue;
                if (const Json* it = r->local->find(name)) return {it, r->parent == nullptr};
            }
            return {nullptr, false};
        }
    };
    using RepoPtr = std::shared_ptr<const Repo>;

    // Holds the parsed JSON alive for as long as the Compiler runs: Repo layers, and the keys of
    // ids_, are bare pointers into it.
    struct Instance {
        std::shared_ptr<const Json> raw;
        RepoPtr repo;
    };

    // Compiles the grammar itself as instance 0. Its root gets id 1, after the unused 0, and must
    // exist before the injections are compiled, since those may include "$self" or "$base". Throws
    // when the grammar cannot be read.
    void run() {
        auto raw = links_.registry.raw(g_.scope_name_);
        if (!raw) throw std::runtime_error("no grammar " + g_.scope_name_);
        add_instance(0, raw);
        g_.rules_.emplace_back();  // id 0 is no rule
        g_.root_ = self_rule(0);
        if (const Json* it = raw->find("injections"); it && it->is_object()) {
            for (const json::Member& m : it->members()) {
                if (!m.value.is_object()) continue;
                RuleId id = compile(m.value, 0, instances_.at(0).repo);
                // One selector may parse into several matchers; they all share the rule, which is
                // compiled once.
                for (auto& p : selector::parse(m.key)) g_.injections_.push_back({p.matcher, p.priority, id});
            }
            // Stable, so injections of equal priority stay in the order they were met.
            std::stable_sort(g_.injections_.begin(), g_.injections_.end(),
                             [](const Injection& a, const Injection& b) { return a.priority < b.priority; });
        }
    }

    // Compiles what every waiting include of `scope` names, and links each to it.
    void link(const std::string& scope) {
        // Negative means there is nothing to compile: the loop below then takes the waiting
        // includes off the list and leaves their rules without patterns.
        int instance = -1;
        if (auto it = links_.instances.find(scope); it != links_.instances.end()) {
            instance = it->second;
        } else {
            instance = links_.next_instance++;
            links_.instances.emplace(scope, instance);
        }
        std::shared_ptr<const Json> raw;
        // Read again even for a scope linked before, as the JSON of an earlier link went away with
        // its Compiler. The rules made then are still found through roots and entries.
        if (instance >= 0) raw = links_.registry.raw(scope);
        if (raw && !raw->is_object()) raw = nullptr;
        // Remembered as unreadable, so external() leaves out further includes of this scope
        // instead of queueing them.
        if (!raw) links_.instances[scope] = -1;
        if (raw) add_instance(instance, std::move(raw));
        // Compiling adds includes, of this grammar too: those are linked in turn.
        for (;;) {
            // Searched from the start each round, because the compile in the loop body may add to
            // the map. It ends because external() queues a scope and key pair just once.
            auto it = std::find_if(links_.waiting.begin(), links_.waiting.end(),
                                   [&](const auto& w) { return w.second.scope == scope; });
            if (it == links_.waiting.end()) break;
            const RuleId id = it->first;
            // Copied before the erase, which destroys the entry it comes from.
            const std::string key = it->second.key;
            links_.waiting.erase(it);
            RuleId target = -1;
            if (instances_.count(instance)) {
                if (key.empty()) {
                    target = self_rule(instance);
                } else if (auto [desc, top] = instances_.at(instance).repo->find(key); desc) {
                    target = entry(*desc, instance, instances_.at(instance).repo, key);
                }
            }
            // The rule of the include keeps its empty pattern list here, so lists that reach it
            // gain nothing from it.
            if (target < 0 || skipped(target)) continue;
            g_.rules_[static_cast<std::size_t>(id)].patterns = {target};
        }
    }

private:
    void add_instance(int instance, std::shared_ptr<const Json> raw) {
        if (!raw->is_object()) throw std::runtime_error("a grammar is not an object");
        Instance in;
        auto repo = std::make_shared<Repo>();
        repo->instance = instance;
        // Null when the grammar has no repository; Repo::find() steps over such a layer.
        repo->local = raw->find("repository");
        in.repo = repo;
        in.raw = std::move(raw);
        instances_.emplace(instance, std::move(in));
    }

    // The rule standing for an include of another grammar (one for each
    // scope and entry), or -1 when the set holds no such grammar.
    RuleId external(std::string_view scope, std::string_view key) {
        // -1 makes add_pattern() drop the include, and the parent then counts it as missing.
        if (!links_.registry.has(scope)) return -1;
        if (auto it = links_.instances.find(scope); it != links_.instances.end() && it->second < 0) return -1;
        // The 0 only holds the place until the new id is known; a second include of the same scope
        // and key returns the id stored by the first.
        auto [it, fresh] = links_.includes.try_emplace({std::string(scope), std::string(key)}, 0);
        if (!fresh) return it->second;
        const auto id = static_cast<RuleId>(g_.rules_.size());
        Rule& r = g_.rules_.emplace_back();
        r.kind = Kind::IncludeOnly;
        // Tells collect() to look this rule up among the waiting includes before it reads the
        // patterns.
        r.links = true;
        it->second = id;
        links_.waiting.emplace(id, Grammar::Links::Include{std::string(scope), std::string(key)});
        return id;
    }

    // The id is registered before the caller compiles anything below it. Without that, a rule that
    // includes itself would recurse without end.
    RuleId new_rule(int instance, const Json* desc) {
        RuleId id = static_cast<RuleId>(g_.rules_.size());
        g_.rules_.emplace_back();
        ids_[{instance, desc}] = id;
        return id;
    }

    // The rule for a whole grammar. It is entered in roots before its patterns are compiled, so a
    // "$self" inside them finds this id.
    RuleId self_rule(int instance) {
        if (auto it = links_.roots.find(instance); it != links_.roots.end()) return it->second;
        RuleId id = new_rule(instance, nullptr);
        links_.roots.emplace(instance, id);
        Rule r;
        r.kind = Kind::IncludeOnly;
        const Instance& in = instances_.at(instance);
        const Json& raw = *in.raw;
        if (const Json* s = raw.find("scopeName"); s && s->is_string() && !s->str().empty()) {
            r.name = intern(s->str());
        }
        patterns(raw.find("patterns"), instance, in.repo, r);
        g_.rules_[static_cast<std::size_t>(id)] = std::move(r);
        return id;
    }

    // A top-level repository entry, by its name: an include compiled later
    // finds the rule an earlier compile made of it.
    RuleId entry(const Json& desc, int instance, const RepoPtr& repo, std::string_view name) {
        // Keyed by name because ids_ goes by the address of the JSON, which is a different one
        // after the file is parsed again. The name is entered only when the compile is done; until
        // then ids_ is what stops an entry that includes itself.
        std::pair<int, std::string> key{instance, std::string(name)};
        if (auto it = links_.entries.find(key); it != links_.entries.end()) return it->second;
        RuleId id = compile(desc, instance, repo);
        links_.entries.emplace(std::move(key), id);
        return id;
    }

    // Makes a list indexed by group number. Keys "1" and "3" give four elements, of which 0 and 2
    // stay at their defaults; no usable key gives an empty list. An array is read as if its
    // indexes were the keys.
    CaptureList captures(const Json* caps, int instance, const RepoPtr& repo) {
        CaptureList out;
        if (!caps || !(caps->is_object() || caps->is_array())) return out;
        std::vector<std::pair<int, const Json*>> items;
        auto add = [&](std::string_view key, const Json& v) {
            if (key.empty() || !is_digit(key[0])) return;
            int n = 0;
            for (char c : key) {
                if (!is_digit(c)) break;
                // The cap also bounds the size of the list, which is set from the largest number
                // found.
                n = std::min(n * 10 + (c - '0'), 10'000);
            }
            items.emplace_back(n, &v);
        };
        if (caps->is_object()) {
            for (const json::Member& m : caps->members()) add(m.key, m.value);
        } else {
            for (std::size_t i = 0; i < caps->size(); ++i) add(std::to_string(i), caps->members()[i].value);
        }
        int max = -1;
        for (auto& [n, v] : items) max = std::max(max, n);
        out.resize(static_cast<std::size_t>(max + 1));
        for (auto& [n, v] : items) {
            // A value that is not an object leaves its element at the default. If two keys give
            // one number, such as "1" and "01", the later one wins.
            if (!v->is_object()) continue;
            CaptureRule c;
            c.name = name_of(*v, "name");
            c.content_name = name_of(*v, "contentName");
            // A capture becomes a rule of its own only when it has patterns; its description goes
            // through compile() like any other rule.
            if (v->contains("patterns")) c.retokenize = compile(*v, instance, repo);
            out[static_cast<std::size_t>(n)] = std::move(c);
        }
        return out;
    }

    const Json* member(const Json& desc, const char* key) { return desc.find(key); }

    // The grammar's one copy of this name.
    NameRef intern(std::string_view text) {
        if (auto it = interned_.find(text); it != interned_.end()) return it->second;
        const Name& n = g_.names_.emplace_back(Name{std::string(text), has_references(text)});
        // The key must view the stored text: `text` points into JSON that is gone once the compile
        // ends.
        interned_.emplace(n.text, &n);
        return &n;
    }

    // The grammar's one copy of the source read from `raw`, by its text as
    // rewritten (the same as `raw` without a "\z").
    SourceRef source(std::string_view raw) {
        // Without "\z" the stored text equals `raw`, so the lookup can come before a Source is
        // made. Otherwise the rewritten text is needed first, to find an equal source already
        // kept.
        if (raw.find("\\z") == std::string_view::npos) {
            if (auto it = sources_.find(raw); it != sources_.end()) return it->second;
            const Source& src = g_.sources_.emplace_back(Source::from(raw));
            sources_.emplace(src.text, &src);
            return &src;
        }
        Source made = Source::from(raw);
        if (auto it = sources_.find(made.text); it != sources_.end()) return it->second;
        const Source& src = g_.sources_.emplace_back(std::move(made));
        sources_.emplace(src.text, &src);
        return &src;
    }

    // Null when the name is absent, empty or not a string, so a badly typed name does not fail the
    // grammar as a badly typed pattern does.
    NameRef name_of(const Json& desc, const char* key) {
        const Json* it = desc.find(key);
        if (!it || !it->is_string() || it->str().empty()) return nullptr;
        return intern(it->str());
    }

    // Turns one rule description into a rule, or returns the id it already has. A non-empty
    // "match" decides first, even beside a "begin"; next, no "begin" means a mere group of
    // patterns; what is left is begin/while or begin/end.
    RuleId compile(const Json& desc, int instance, const RepoPtr& repo) {
        if (auto it = ids_.find({instance, &desc}); it != ids_.end()) return it->second;
        if (!desc.is_object()) throw std::runtime_error("a rule is not an object");
        RuleId id = new_rule(instance, &desc);
        // Filled apart from rules_ and stored at the end. Until then the slot under `id` holds a
        // default rule, and that is what skipped() sees when a child refers back to this one.
        Rule r;
        r.name = name_of(desc, "name");
        r.content_name = name_of(desc, "contentName");
        const Json* match = string_member(desc, "match");
        const Json* begin = desc.contains("begin") ? string_member(desc, "begin") : nullptr;
        if (match && !match->str().empty()) {
            r.kind = Kind::Match;
            r.match = source(match->str());
            r.captures = captures(member(desc, "captures"), instance, repo);
        } else if (!desc.contains("begin")) {
            r.kind = Kind::IncludeOnly;
            // Entries of the rule's own repository come before those outside it, for this rule's
            // patterns and whatever is compiled below them. The outer layer is only pointed to,
            // not changed.
            RepoPtr layered;
            if (const Json* it = desc.find("repository")) {
                auto layer = std::make_shared<Repo>();
                layer->instance = instance;
                layer->local = it;
                layer->parent = repo;
                layered = std::move(layer);
            }
            const RepoPtr& inner = layered ? layered : repo;
            const Json* pats = member(desc, "patterns");
            if (!pats && desc.contains("include")) {
                // As if its patterns were its include alone.
                add_pattern(desc, instance, inner, r);
                // The same test as in patterns(), with one pattern expected.
                r.has_missing_patterns = r.patterns.size() != 1;
            } else {
                patterns(pats, instance, inner, r);
            }
        } else {
            // The begin is stored as the match, so collect() can treat match, begin/end and
            // begin/while rules alike.
            r.match = source(begin->str());
            const Json* whilep = string_member(desc, "while");
            const Json* caps = member(desc, "captures");
            const Json* bcaps = member(desc, "beginCaptures");
            // "captures" serves the begin and the end alike where neither has its own. Reading it
            // twice makes no second set of rules, as compile() finds the first by address.
            r.captures = captures(bcaps ? bcaps : caps, instance, repo);
            // A non-empty "while" takes precedence, and an "end" beside it is not read.
            if (whilep && !whilep->str().empty()) {
                r.kind = Kind::BeginWhile;
                r.end = source(whilep->str());
                const Json* wcaps = member(desc, "whileCaptures");
                r.end_captures = captures(wcaps ? wcaps : caps, instance, repo);
            } else {
                r.kind = Kind::BeginEnd;
                const Json* endp = string_member(desc, "end");
                r.end = source(endp ? endp->str() : std::string_view());
                const Json* ecaps = member(desc, "endCaptures");
                r.end_captures = captures(ecaps ? ecaps : caps, instance, repo);
                // Given as a boolean or as a number, where anything but 0 means true; other types
                // count as false.
                if (const Json* it = desc.find("applyEndPatternLast")) {
                    r.apply_end_pattern_last = it->is_boolean() ? it->boolean()
                                               : it->is_number() ? it->number() != 0
                                                                 : false;
                }
            }
            patterns(member(desc, "patterns"), instance, repo, r);
        }
        g_.rules_[static_cast<std::size_t>(id)] = std::move(r);
        return id;
    }

    // Resolves the forms of an include: "$base", "$self", "#name" in the repositories in reach,
    // "scope", and "scope#name" for an entry of another grammar. Returns -1 when it names nothing.
    RuleId include(std::string_view inc, int instance, const RepoPtr& repo) {
        // During a later link instance 0 is not among the instances read, but run() has left its
        // root in roots, so self_rule() returns before it needs the JSON.
        if (inc == "$base") return self_rule(0);
        if (inc == "$self") return self_rule(instance);
        auto sharp = inc.find('#');
        if (sharp == 0) {
            auto [desc, top] = repo->find(inc.substr(1));
            if (!desc) return -1;
            // Only top-level entries may be kept by name. A nested repository can use the same
            // name for a different rule, so its entries are told apart by address alone.
            return top ? entry(*desc, instance, repo, inc.substr(1)) : compile(*desc, instance, repo);
        }
        if (sharp == std::string_view::npos) return external(inc, {});
        return external(inc.substr(0, sharp), inc.substr(sharp + 1));
    }

    // Whether an include of `id` is left out, as a rule that is not a match
    // and whose patterns all named nothing.
    bool skipped(RuleId id) const {
        // A rule that lists no patterns at all is not left out, since nothing is missing from it.
        // A begin/end rule whose only pattern is an unknown include is dropped whole, its begin
        // too.
        const Rule& target = g_.rules_[static_cast<std::size_t>(id)];
        return target.kind != Kind::Match && target.has_missing_patterns && target.patterns.empty();
    }

    void add_pattern(const Json& p, int instance, const RepoPtr& repo, Rule& r) {
        RuleId id = -1;
        if (!p.is_object()) throw std::runtime_error("a pattern is not an object");
        const Json* inc = p.find("include");
        // A pattern with an include is that include alone; its other members are not read.
        if (inc && inc->is_string() && !inc->str().empty()) {
            id = include(inc->str(), instance, repo);
        } else {
            id = compile(p, instance, repo);
        }
        if (id < 0 || skipped(id)) return;
        r.patterns.push_back(id);
    }

    void patterns(const Json* pats, int instance, const RepoPtr& repo, Rule& r) {
        if (!pats || !pats->is_array()) return;
        for (const json::Member& p : pats->members()) add_pattern(p.value, instance, repo, r);
        // Patterns left out by add_pattern() show up as a difference in count: three listed and
        // two kept gives true.
        r.has_missing_patterns = pats->size() != r.patterns.size();
    }

    Grammar& g_;
    Grammar::Links& links_;
    std::map<int, Instance> instances_;  // those this compile read
    struct KeyHash {
        std::size_t operator()(const std::pair<int, const Json*>& k) const {
            return std::hash<const void*>{}(k.second) ^ (static_cast<std::size_t>(k.first) * 0x9e3779b97f4a7c15ULL);
        }
    };
    // The rules this compile made, by instance and JSON address. An address is a valid key only
    // while instances_ holds the JSON, so the map must not outlive it.
    std::unordered_map<std::pair<int, const Json*>, RuleId, KeyHash> ids_;
    std::unordered_map<std::string_view, NameRef> interned_;
    std::unordered_map<std::string_view, SourceRef> sources_;
};

// An exception from the compile leaves the constructor, so no half-built grammar comes out of it.
// Links are kept only while an include waits; the other methods check links_ for null before using
// it.
Grammar::Grammar(Registry& registry, std::string scope_name) : scope_name_(std::move(scope_name)) {
    links_ = std::make_unique<Links>(registry);
    Compiler(*this, *links_).run();
    if (links_->waiting.empty()) links_.reset();
}

// Defined here because deleting links_ needs the full definition of Links, which this file holds.
Grammar::~Grammar() = default;

// Compiles the grammar that the waiting include `id` names, and with it all other includes waiting
// for the same scope. `id` must be waiting, or at() throws. The scope is copied because the entry
// is erased on the way.
void Grammar::link(RuleId id) {
    const std::string scope = links_->waiting.at(id).scope;
    try {
        Compiler(*this, *links_).link(scope);
    } catch (const std::exception& e) {
        // A grammar that does not compile: what it left waiting matches nothing.
        qarv::log::write(qarv::log::Level::Debug, "qarv_rs::ui::highlight", "included grammar did not compile",
                         {{"grammar", scope_name_}, {"include", scope}, {"error", e.what()}});
        // Taken off the list so that collect() does not try the same failing grammar again.
        // Includes of other scopes met before the failure go on waiting.
        for (auto it = links_->waiting.begin(); it != links_->waiting.end();) {
            it = it->second.scope == scope ? links_->waiting.erase(it) : std::next(it);
        }
    }
    // Counted after a failure too: lists() compares this number to see that a partial list is out
    // of date.
    ++linked_;
    if (links_->waiting.empty()) links_.reset();
}

// Compiles the includes that collect() passed over while NoCompiles was raised. Returns whether it
// linked anything, in which case partial lists will be built again when next asked for.
bool Grammar::compile_held_off() {
    std::vector<RuleId> met = std::move(held_off_);
    // A moved-from vector has no promised content, so it is emptied explicitly.
    held_off_.clear();
    bool any = false;
    for (RuleId id : met) {
        // One link settles every include of its scope and may drop links_ altogether, and an id
        // may have been noted more than once, so each is checked again.
        if (!links_ || !links_->waiting.count(id)) continue;
        link(id);
        any = true;
    }
    return any;
}

// Whether the lists kept for this rule were built without some include. An id beyond lists_ has no
// lists yet.
bool Grammar::held_off(RuleId id) const {
    const auto at = static_cast<std::size_t>(id);
    return at < lists_.size() && lists_[at] && lists_[at]->partial;
}

void Grammar::collect(RuleId id, std::vector<std::pair<const Source*, RuleId>>& out, std::vector<RuleId>& path,
                      bool& partial) {
    // This reference is used again after link() has added rules, so rules_ must keep its elements
    // in place as it grows.
    const Rule& r = rule(id);
    switch (r.kind) {
        case Kind::Match:
        case Kind::BeginEnd:
        case Kind::BeginWhile:
            out.emplace_back(r.match, id);
            return;
        case Kind::IncludeOnly:
            if (std::find(path.begin(), path.end(), id) != path.end()) return;  // a cycle of includes
            if (r.links && links_ && links_->waiting.count(id)) {
                // No compile may start now: the include is noted for compile_held_off(), and the
                // caller is told that the list is incomplete.
                if (NoCompiles::raised()) {
                    held_off_.push_back(id);
                    partial = true;
                    return;
                }
                link(id);
            }
            // Holds only the chain from the start to here, so cycles are cut but a rule reached by
            // two separate branches is listed twice. Going depth first keeps the order in which
            // the grammar lists its patterns.
            path.push_back(id);
            for (RuleId p : r.patterns) collect(p, out, path, partial);
            path.pop_back();
            return;
    }
}

// Lists that contain the same text share one Pattern. Nothing is dropped from this map: it holds
// the grammar's own sources, in at most four anchor variants each.
std::shared_ptr<const Pattern> Grammar::pattern(std::string source) {
    auto it = patterns_.find(source);
    if (it == patterns_.end()) {
        auto p = Pattern::lazy(std::move(source));
        it = patterns_.emplace(p->source(), std::move(p)).first;
    }
    return it->second;
}

// Texts filled in from begin matches are kept, a bounded number of them: the
// same few (quotes, delimiters) come again and again.
constexpr std::size_t kFilledPatterns = 256;
// Counted for each rule and anchor variant, one list for each different filled-in text.
constexpr std::size_t kFilledLists = 16;

std::shared_ptr<const Pattern> Grammar::filled_pattern(std::string source) {
    auto it = filled_.find(source);
    if (it != filled_.end()) return it->second;
    // The cache is emptied whole, when a 257th text comes, rather than one entry at a time.
    if (filled_.size() >= kFilledPatterns) filled_.clear();  // the lists keep theirs
    auto p = Pattern::lazy(std::move(source));
    filled_.emplace(p->source(), p);
    return p;
}

Grammar::Cached& Grammar::filled_slot(std::unordered_map<std::string, std::unique_ptr<Cached>>& slots,
                                      const std::string& source) {
    auto it = slots.find(source);
    if (it != slots.end()) return *it->second;
    // Frees the lists in these slots, so a CompiledList pointer that an earlier call returned for
    // the same rule and variant must not be used after a new call.
    if (slots.size() >= kFilledLists) slots.clear();
    return *slots.emplace(source, std::make_unique<Cached>()).first->second;
}

// Gives the lists of a rule, made on first use; linking adds rules, hence the resize. A partial
// set is kept while linked_ stands still, so waiting for an include does not mean a rebuild at
// each call. Dropping a set frees the compiled lists in it.
Grammar::Lists& Grammar::lists(RuleId id) {
    const auto at = static_cast<std::size_t>(id);
    if (at >= lists_.size()) lists_.resize(rules_.size());
    auto& slot = lists_[at];
    // Lists that lacked an include are built again once it may be there.
    if (slot && slot->partial && slot->linked != linked_) slot.reset();
    if (!slot) slot = std::make_unique<Lists>();
    return *slot;
}

// Fills a slot from the collected items. Position in the scanner and position in ids must match,
// since the index of a pattern is what leads back to its rule. No path here returns an error.
tl::expected<CompiledList*, std::string> Grammar::build(Cached& slot,
                                                        std::vector<std::pair<const Source*, RuleId>> items,
                                                        int end_index, const std::string* end_source,
                                                        bool allow_a, bool allow_g) {
    std::vector<std::shared_ptr<const Pattern>> compiled;
    compiled.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Source& s = *items[i].first;
        // Only the end or while item takes the filled-in text; its anchor flag still comes from
        // the source as the grammar wrote it.
        if (static_cast<int>(i) == end_index && end_source) {
            compiled.push_back(filled_pattern(Source::resolve_anchors(*end_source, s.has_anchor, allow_a, allow_g)));
        } else {
            compiled.push_back(pattern(s.with_anchors(allow_a, allow_g)));
        }
    }
    slot.list.scanner = std::make_unique<Scanner>(std::move(compiled));
    slot.list.ids.clear();
    for (auto& [src, rid] : items) slot.list.ids.push_back(rid);
    slot.end_source = end_source ? *end_source : std::string();
    // Set last, so a slot whose build threw is not taken for a finished one.
    slot.built = true;
    return &slot.list;
}

// Returns the list to scan with inside rule `id`: its patterns, flattened, plus its end if it is a
// begin/end rule. `end_source` is the end with its back references filled in; it is ignored when
// the end has none, so that such calls share one cached list.
tl::expected<CompiledList*, std::string> Grammar::scanner(RuleId id, const std::string* end_source, bool allow_a,
                                                          bool allow_g) {
    const Rule& r = rule(id);
    Lists& lists = this->lists(id);
    if (r.kind != Kind::BeginEnd || !r.end->has_back_refs) end_source = nullptr;
    // A list without anchors needs one variant of the four.
    auto variant = [&] { return lists.anchored == 1 ? (allow_a ? 2 : 0) + (allow_g ? 1 : 0) : 0; };
    // Whether the list has anchors is known only once it has been collected, so this shortcut
    // works from the second call on. The variant number is 2 for "\A" plus 1 for "\G": both
    // allowed gives 3.
    if (lists.anchored >= 0) {
        const auto v = static_cast<std::size_t>(variant());
        Cached& slot = end_source ? filled_slot(lists.filled_patterns[v], *end_source) : lists.patterns[v];
        if (slot.built) return &slot.list;
    }
    std::vector<std::pair<const Source*, RuleId>> items;
    int end_index = -1;
    std::vector<RuleId> path;
    bool partial = false;
    for (RuleId p : r.patterns) collect(p, items, path, partial);
    // The count is taken after collecting, as collect() may itself have linked something and
    // raised it.
    if (partial) {
        lists.partial = true;
        lists.linked = linked_;
    }
    if (r.kind == Kind::BeginEnd) {
        // The end comes first unless the rule asks for it last; with three patterns its index is 0
        // or 3. build() needs that index to know which item to fill in.
        if (r.apply_end_pattern_last) {
            items.emplace_back(r.end, kEndRule);
            end_index = static_cast<int>(items.size()) - 1;
        } else {
            items.insert(items.begin(), {r.end, kEndRule});
            end_index = 0;
        }
    }
    bool any_anchor = false;
    for (auto& [src, rid] : items) any_anchor = any_anchor || src->has_anchor;
    lists.anchored = any_anchor ? 1 : 0;
    // Worked out anew, since `anchored` may have just been set and variant() depends on it.
    const auto v = static_cast<std::size_t>(variant());
    Cached& slot = end_source ? filled_slot(lists.filled_patterns[v], *end_source) : lists.patterns[v];
    if (slot.built) return &slot.list;
    return build(slot, std::move(items), end_index, end_source, allow_a, allow_g);
}

// The list for a begin/while rule holds its while condition alone, which compile() stores in
// `end`. With nothing to collect, the anchor flag can be read straight from that source.
tl::expected<CompiledList*, std::string> Grammar::while_scanner(RuleId id, const std::string* while_source,
                                                                bool allow_a, bool allow_g) {
    const Rule& r = rule(id);
    std::size_t v = r.end->has_anchor ? (allow_a ? 2 : 0) + (allow_g ? 1 : 0) : 0;
    if (!r.end->has_back_refs) while_source = nullptr;
    Lists& lists = this->lists(id);
    Cached& slot = while_source ? filled_slot(lists.filled_whiles[v], *while_source) : lists.whiles[v];
    if (slot.built) return &slot.list;
    return build(slot, {{r.end, kWhileRule}}, 0, while_source, allow_a, allow_g);
}

// ---- the grammar set ----

Registry::Registry(std::vector<Entry> entries, Loader load) : entries_(std::move(entries)), load_(std::move(load)) {}

// Made once, on the first call, and never destroyed, so grammars taken from it stay valid while
// the program exits. An index that is absent or does not parse gives an empty set, in which every
// lookup fails.
Registry& Registry::builtin() {
    static Registry* set = [] {
        std::vector<Entry> entries;
        if (auto index = embedded::file("index.json")) {
            if (auto parsed = parse_index(*index)) entries = std::move(*parsed);
        }
        return new Registry(std::move(entries), [](std::string_view file) -> std::optional<std::string> {
            auto text = embedded::file(file);
            if (!text) return std::nullopt;
            // A compile reads the file once, from this copy: the pages the
            // copy touched need not stay resident.
            std::string copy(*text);
            embedded::release(*text);
            return copy;
        });
    }();
    return *set;
}

// One bad entry rejects the whole index, with a message saying why. Extensions are optional, and
// those that are not strings are passed over.
tl::expected<std::vector<Entry>, std::string> Registry::parse_index(std::string_view json) {
    // The false turns exceptions off: a syntax error gives a discarded value, tested below.
    nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) return tl::unexpected(std::string("the grammar index is not a JSON array"));
    std::vector<Entry> out;
    for (const nlohmann::json& e : doc) {
        if (!e.is_object()) return tl::unexpected(std::string("a grammar index entry is not an object"));
        Entry entry;
        auto str = [&](const char* key, std::string& to) {
            auto it = e.find(key);
            if (it == e.end() || !it->is_string()) return false;
            to = it->get<std::string>();
            return true;
        };
        if (!str("file", entry.file) || !str("scopeName", entry.scope_name) || !str("name", entry.name)) {
            return tl::unexpected(std::string("a grammar index entry lacks file, scopeName or name"));
        }
        if (auto it = e.find("extensions"); it != e.end() && it->is_array()) {
            for (const nlohmann::json& x : *it) {
                if (x.is_string()) entry.extensions.push_back(x.get<std::string>());
            }
        }
        out.push_back(std::move(entry));
    }
    return out;
}

// Tries an alias first, then extensions, then display names, all in lower case: "CUH" becomes
// "cuh" and then "cpp". Null when nothing fits.
const Entry* Registry::choose(std::string_view language) const {
    std::string name = lower(language);
    static const std::pair<std::string_view, std::string_view> kAliases[] = {
        {"cu", "cpp"},      {"cuh", "cpp"},       {"ixx", "cpp"},   {"cppm", "cpp"}, {"cxxm", "cpp"},
        {"shell", "bash"},  {"csharp", "c#"},     {"c-sharp", "c#"}, {"golang", "go"}, {"python3", "python"},
    };
    for (auto [from, to] : kAliases) {
        if (name == from) {
            name = std::string(to);
            break;
        }
    }
    auto by_extension = [&](std::string_view n) -> const Entry* {
        for (const Entry& e : entries_) {
            if (std::find(e.extensions.begin(), e.extensions.end(), n) != e.extensions.end()) return &e;
        }
        return nullptr;
    };
    if (const Entry* e = by_extension(name)) return e;
    const Entry* by_name = nullptr;
    for (const Entry& e : entries_) {
        // Without a break the last entry of that name wins, whereas among extensions the first one
        // does.
        if (lower(e.name) == name) by_name = &e;
    }
    if (by_name) return by_name;
    // The text as given, for extensions the index writes with capitals, which the lower-case
    // lookup cannot find.
    return by_extension(language);
}

// Null when the scope is not in the set, its file does not load or its JSON is not an object.
// grammar() holds mutex_ while a compile calls this on the same thread, so the mutex must be a
// recursive one.
std::shared_ptr<const Json> Registry::raw(std::string_view scope_name) {
    // Parsed afresh each time: a compile holds what it reads only while it
    // runs, and a compiled grammar keeps its own copies of names and patterns.
    std::lock_guard lock(mutex_);
    std::shared_ptr<const Json> parsed;
    for (const Entry& e : entries_) {
        if (e.scope_name != scope_name) continue;
        if (auto text = load_(e.file)) {
            auto doc = json::parse(std::move(*text));
            if (doc && doc->is_object()) parsed = std::move(doc);
        }
        // Only the first entry with this scope name counts, even if its file could not be read.
        break;
    }
    return parsed;
}

// Takes no lock, so entries_ must not change once the registry is in use.
bool Registry::has(std::string_view scope_name) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.scope_name == scope_name; });
}

// Compiles a grammar when first asked for and keeps it, or null on failure. The registry owns the
// result. The lock is held throughout, so two threads asking at once do not compile it twice.
Grammar* Registry::grammar(std::string_view scope_name) {
    std::lock_guard lock(mutex_);
    if (auto it = grammars_.find(scope_name); it != grammars_.end()) return it->second.get();
    if (broken_.count(scope_name)) return nullptr;
    try {
        auto g = std::make_unique<Grammar>(*this, std::string(scope_name));
        Grammar* out = g.get();
        grammars_.emplace(std::string(scope_name), std::move(g));
        return out;
    } catch (const std::exception&) {
        // Remembered, so a grammar that does not compile, or a scope that does not exist, is not
        // tried again at each request.
        broken_.emplace(std::string(scope_name), true);
        return nullptr;
    }
}

// ---- checks ----

namespace {

// Goes through the JSON itself rather than compiled rules, so it also finds patterns in repository
// entries that no rule includes.
void walk_patterns(const Json& node, std::vector<PatternSource>& out) {
    if (node.is_array()) {
        for (const json::Member& n : node.members()) walk_patterns(n.value, out);
        return;
    }
    if (!node.is_object()) return;
    auto add = [&](const char* key, bool back_refs) {
        const Json* it = node.find(key);
        if (!it || !it->is_string()) return;
        Source src = Source::from(it->str());
        std::string text = src.text;
        if (back_refs && src.has_back_refs) {
            // As if every group had captured a text that needs escaping.
            std::string filled;
            for (std::size_t i = 0; i < text.size();) {
                if (text[i] == '\\' && i + 1 < text.size() && is_digit(text[i + 1])) {
                    std::size_t e = i + 1;
                    while (e < text.size() && is_digit(text[e])) ++e;
                    // What with_back_refs() would put in for a captured "a.* b".
                    filled += "a\\.\\*\\ b";
                    i = e;
                    continue;
                }
                filled += text[i++];
            }
            text = std::move(filled);
        }
        // The four anchor variants, numbered as in scanner(): bit 2 allows "\A" and bit 1 allows
        // "\G". Without anchors all four would be equal, so one is enough.
        for (int v = 0; v < (src.has_anchor ? 4 : 1); ++v) {
            out.push_back({key, Source::resolve_anchors(text, src.has_anchor, v & 2, v & 1)});
        }
    };
    // Only an end or while has its back references filled in from the begin; in a match or begin
    // they belong to the pattern itself and stay.
    add("match", false);
    add("begin", false);
    add("end", true);
    add("while", true);
    // Reaches captures, repositories and nested patterns alike. A repository entry that happens to
    // be called "end" is an object, so add() ignores it and it is walked here.
    for (const json::Member& m : node.members()) {
        if (m.value.is_object() || m.value.is_array()) walk_patterns(m.value, out);
    }
}

}  // namespace

std::vector<PatternSource> pattern_sources(const Json& grammar) {
    std::vector<PatternSource> out;
    walk_patterns(grammar, out);
    return out;
}

// Checks each pattern in each variant and goes on after an error, so one broken pattern with
// anchors can be reported up to four times. Empty when all of them pass.
std::vector<std::string> pattern_errors(const Json& grammar) {
    std::vector<std::string> errors;
    for (const PatternSource& p : pattern_sources(grammar)) {
        auto r = Scanner::check(p.text);
        if (!r) errors.push_back(p.key + ": " + r.error());
    }
    return errors;
}

}  // namespace qarv::ui::highlight::grammar
