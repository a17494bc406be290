// A list of oniguruma patterns searched together: the first match at the
// lowest position wins, ties going to the earlier pattern.
//
//   auto s = Scanner::compile({"\\bdef\\b", "#.*$"});
//   Scanner::Result r = s->search(line, 0);   // r.status, r.index, r.region
//
// Patterns use the Ruby syntax with every group capturing, on UTF-8. Every
// search runs under a retry limit, so a pattern that backtracks without end
// fails the search instead of hanging it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

struct OnigRegSetStruct;
struct OnigMatchParamStruct;

namespace qarv::ui::highlight {

// Backtracking steps one search may take before it gives up.
inline constexpr unsigned long kRetryLimit = 10'000'000;

// Offsets of one match and its groups; a group that took no part is [-1, -1).
struct Captures {
    const int* starts = nullptr;
    const int* ends = nullptr;
    int n = 0;
    int count() const { return n; }
    int start(int group) const { return starts[group]; }
    int end(int group) const { return ends[group]; }
};

class Scanner {
public:
    enum class Status { Match, NoMatch, Failed };
    struct Result {
        Status status = Status::NoMatch;
        int index = -1;  // which pattern matched
        Captures captures;
    };

    // Compiles every pattern; the error names the first pattern that fails.
    static tl::expected<std::unique_ptr<Scanner>, std::string> compile(const std::vector<std::string>& patterns);
    // Compiles one pattern alone, for checks.
    static tl::expected<void, std::string> check(std::string_view pattern);

    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // Searches `subject` from byte `start`. The captures stay valid until the
    // next search on this scanner.
    Result search(std::string_view subject, std::size_t start);

private:
    Scanner() = default;
    OnigRegSetStruct* set_ = nullptr;
    std::vector<OnigMatchParamStruct*> params_;
};

}  // namespace qarv::ui::highlight
