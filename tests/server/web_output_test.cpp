/*
 * Checks the text shown for the web search and page-opening tools, from the connector's raw result
 * to the finished header and body lines. The `ConnectorWeb` tests cover the first half: quoting a
 * query, ordering sources by rank, choosing the header and converting `structured_content` into a
 * flat object. That object has the `query` and `sources` members that `web_search_lines` reads,
 * and the first tests cover how it is laid out as lines. The tests share nothing but the two
 * tool-name constants, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "server/connector_web.hpp"
#include "server/web_output.hpp"

namespace {

using namespace qarv::server;
using connector_web::HeaderTexts;
using effect_output::BodyLine;
using json::Json;

// Held as optionals because `header` and `output` take an optional tool name; `std::nullopt`
// stands for a call without one.
const std::optional<std::string> kSearch = std::string(connector_web::kWebSearchTool);
const std::optional<std::string> kOpen = std::string(connector_web::kOpenUrlTool);

// An input that is not an object gives no lines. An empty query still prints its label, while an
// empty answer prints nothing. A source needs a `url` string to be listed, and a missing or empty
// title is replaced by the URL. A single source gets no "Sources:" heading.
TEST(WebSearchLines, QueryAnswerHeadingAndSources) {
    struct Case {
        std::string json;
        std::vector<BodyLine> lines;
    };
    // Expected between the answer and the heading; where nothing precedes the sources, the heading
    // comes first without it.
    const BodyLine blank{"", std::nullopt, ""};
    const Case cases[] = {
        {R"("x")", {}},
        {R"({"query":""})", {{"query: ", std::nullopt, ""}}},
        {R"({"sources":[{"title":"T","url":"https://t"}]})", {{"T", "https://t", "  • "}}},
        {R"({"query":"q","answer":"\n\nyes\nno\n","sources":[{"title":"A\n b","url":"HTTPS://A"},)"
         R"({"url":"javascript:alert"},{"title":"","url":"no colon"},{"title":5},7]})",
         {{"query: q", std::nullopt, ""},
          {"answer: ", std::nullopt, ""},
          {"", std::nullopt, ""},
          {"yes", std::nullopt, ""},
          {"no", std::nullopt, ""},
          blank,
          {"Sources:", std::nullopt, ""},
          {"A b", "HTTPS://A", "  • "},
          {"javascript:alert", std::nullopt, "  • "},
          {"no colon", std::nullopt, "  • "}}},
        // Two sources, one left out: the heading still counts both.
        {R"({"sources":[{"title":"kept","url":"http://k"},{}]})",
         {{"Sources:", std::nullopt, ""}, {"kept", "http://k", "  • "}}},
        {R"({"answer":"","sources":[]})", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(web_output::web_search_lines(Json::parse(c.json)), c.lines) << c.json;
}

// `is_safe_url` goes by the scheme alone: http or https in any letter case passes, even a bare
// `http:` with no host, and a relative path does not.
TEST(WebOutput, SafeUrlsAndTrimmedText) {
    struct Case {
        std::string url;
        bool safe;
    };
    const Case cases[] = {{"https://a", true}, {"HtTp://a", true}, {"http:", true},       {"ftp://a", false},
                          {"javascript:x", false}, {"/relative", false}, {"mailto:a@b", false}, {"data:,x", false}};
    for (const auto& c : cases) EXPECT_EQ(web_output::is_safe_url(c.url), c.safe) << c.url;
    // Empty lines at both ends go, but inner ones and the spaces within a line stay. `\r\n` counts
    // as one break, so no `\r` is left after " a ".
    EXPECT_EQ(web_output::yield_text("\n\n a \r\n\n b\n"), (std::vector<std::string>{" a ", "", " b"}));
    // A member of the wrong type reads as empty text instead of throwing.
    EXPECT_TRUE(web_output::trimmed_text(Json::parse(R"({"content":1})"), "content").empty());
}

// Single quotes are the default; double quotes are used only if the text has an apostrophe and no
// double quote. With both present it stays in single quotes, unescaped.
TEST(ConnectorWeb, Quoted) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"cats", "'cats'"},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"it's \"both\"", "'it's \"both\"'"},
        {"  multi\n line\ttext ", "'multi line text'"},
        {"a\u200Bb\u202Ec\u2066d\uFEFFe\u00ADf\u0085g", "'abcdef g'"},
        {"\u001b[31mred\u001b[0m", "'red'"},
    };
    for (const auto& c : cases) EXPECT_EQ(connector_web::quoted(c.text), c.quoted) << c.text;
}

// Ranks that are non-negative integers come first in ascending order: 0, then the two 2s in listed
// order. A missing rank, -1 and 1.0 all count as unranked and follow in listed order.
TEST(ConnectorWeb, SearchSourcesOrder) {
    const Json result = Json::parse(
        R"({"a":{"url":"u-a","rank":2},"b":{"url":"u-b","title":"B"},"c":{"url":"u-c","rank":0},)"
        R"("d":{"url":"u-d","rank":-1},"e":{"url":"u-e","rank":1.0},"f":{"url":"u-f","rank":2}})");
    auto sources = connector_web::search_sources(result);  // borrows from `result`
    ASSERT_TRUE(sources);
    std::vector<std::string> urls;
    for (const auto& s : *sources) urls.emplace_back(s.url);
    EXPECT_EQ(urls, (std::vector<std::string>{"u-c", "u-a", "u-f", "u-b", "u-d", "u-e"}));
    // Index 3 is the first unranked source, which shows that the title moves with its URL.
    EXPECT_EQ((*sources)[3].title, "B");
    // One entry that is not a source rejects the whole set, whereas an empty object is a valid set
    // of none. `header` relies on the difference: "(0 sources)" against the plain "the web:" form.
    EXPECT_FALSE(connector_web::search_sources(Json::parse(R"({"a":{"url":"x"},"b":"string"})")));
    EXPECT_EQ(connector_web::search_sources(Json::object()), std::vector<connector_web::Source>{});
}

TEST(ConnectorWeb, Headers) {
    // Long enough to need two thousands separators in the count.
    const std::string million(1'000'001, 'x');
    struct Case {
        std::optional<std::string> tool;
        std::string input;
        std::string output;
        bool succeeded;
        bool finished;
        std::optional<HeaderTexts> header;
    };
    // `finished` picks the verb, and the result is used only when `succeeded` is true; otherwise
    // the text comes from the input. Lengths count characters, not bytes: "é€" is 2 chars but five
    // bytes in UTF-8. Without a usable `url` or `query` there is no header.
    const Case cases[] = {
        {std::nullopt, R"({"url":"https://a"})", "null", true, true, std::nullopt},
        {"other.tool", R"({"url":"https://a"})", "null", true, true, std::nullopt},
        {kOpen, R"({"url":"https://example.com/a?b#c"})", "null", false, false, HeaderTexts{"Fetching", "example.com", ""}},
        {kOpen, R"({"url":"https://example.com?b"})", "null", false, true, HeaderTexts{"Fetched", "example.com", ""}},
        {kOpen, R"({"url":"example.com/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})", "null", false, true,
         HeaderTexts{"Fetched", "example.com/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", ""}},
        {kOpen, R"({"url":"file:///etc/passwd"})", "null", false, true, HeaderTexts{"Fetched", "file:///etc/passwd", ""}},
        {kOpen, R"({"url":"https://a"})", R"({"structured_content":{"url":"https://a/p","can_open":false}})", true, true,
         HeaderTexts{"Fetched", "https://a/p", "(unreadable)"}},
        {kOpen, R"({"url":"https://a"})", R"({"structured_content":{"url":"https://a/p","content":")" + million + R"("}})",
         true, true, HeaderTexts{"Fetched", "https://a/p (1,000,001 chars)", ""}},
        {kOpen, R"({"url":"https://a"})", R"({"structured_content":{"url":"https://a/p","content":"é€"}})", true, true,
         HeaderTexts{"Fetched", "https://a/p (2 chars)", ""}},
        {kOpen, R"({"url":"https://a"})", R"({"structured_content":{"url":"https://a/p"}})", false, true,
         HeaderTexts{"Fetched", "a", ""}},
        {kOpen, R"({"url":"https://a"})", R"({"structured_content":{"content":"x"}})", true, true,
         HeaderTexts{"Fetched", "a", ""}},
        {kOpen, R"({"href":"https://a"})", "null", false, true, std::nullopt},
        {kSearch, R"({"query":"cats"})", "null", false, false, HeaderTexts{"Searching", "the web: 'cats'", ""}},
        {kSearch, R"({"query":""})", "null", false, true, std::nullopt},
        {kSearch, R"({"query":"cats"})", R"({"structured_content":{}})", true, true,
         HeaderTexts{"Searched", "'cats' (0 sources)", ""}},
        {kSearch, R"({"query":"cats"})", R"({"structured_content":{"a":{"url":"u"}}})", true, true,
         HeaderTexts{"Searched", "'cats' (1 source)", ""}},
        {kSearch, R"({"query":"cats"})", R"({"structured_content":{"a":"not a source"}})", true, true,
         HeaderTexts{"Searched", "the web: 'cats'", ""}},
        {kSearch, R"({"query":"cats"})", R"({"structured_content":{"a":{"url":"u"}}})", false, true,
         HeaderTexts{"Searched", "the web: 'cats'", ""}},
    };
    for (const auto& c : cases) {
        const Json input = Json::parse(c.input);
        const Json output = Json::parse(c.output);
        // Cut to 80 bytes because one case's output holds over a million characters.
        EXPECT_EQ(connector_web::header(c.tool, &input, &output, c.succeeded, c.finished), c.header)
            << c.tool.value_or("-") << " " << c.input << " " << c.output.substr(0, 80);
    }
}

TEST(ConnectorWeb, OutputConversion) {
    const Json query = Json::parse(R"({"query":"cats"})");
    auto converted = connector_web::output(
        kSearch, &query, Json::parse(R"({"structured_content":{"x":{"url":"u2","rank":5},"y":{"url":"u1","title":"T","rank":1}}})"));
    ASSERT_TRUE(converted);
    // The ranks 5 and 1 decide the order and are then dropped, and a missing title becomes an
    // empty string. The query is taken from the call's input, not from the result.
    EXPECT_EQ(json::to_compact(*converted),
              R"({"sources":[{"title":"T","url":"u1"},{"title":"","url":"u2"}],"query":"cats"})");

    // Opening a page needs no input, so null is accepted; content that is not a string becomes
    // empty.
    auto page = connector_web::output(kOpen, nullptr, Json::parse(R"({"structured_content":{"url":"u","content":7}})"));
    ASSERT_TRUE(page);
    EXPECT_EQ(json::to_compact(*page), R"({"url":"u","content":""})");

    EXPECT_FALSE(connector_web::output(kOpen, nullptr, Json::parse(R"({"structured_content":"x"})")));
    EXPECT_FALSE(connector_web::output(kSearch, nullptr, Json::parse(R"({"structured_content":{"a":1}})")));
    EXPECT_FALSE(connector_web::output(std::string("shell"), nullptr, Json::parse(R"({"structured_content":{}})")));
    EXPECT_FALSE(connector_web::output(std::nullopt, nullptr, Json::parse(R"({"structured_content":{}})")));
}

}  // namespace
