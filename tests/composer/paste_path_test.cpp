/*
 * Checks how file paths are found in pasted or typed text and how image paths become "@" mentions.
 * extract_path_token reads one path with its quotes and escapes, rooted_path resolves the home
 * directory, and is_image_path_on decides by the extension. The functions in list treat a whole
 * paste as a list of paths, where one bad entry rejects them all. The rewriting tests combine
 * these steps on running text, quoting where needed and reporting where each mention ended up.
 * Offsets are bytes, and results for "~" depend on the environment, which HomeEnv fixes for a
 * test.
 */
#include "composer/paste_path.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace qarv::paste_path {
namespace {

// Sets (or unsets) HOME and USERPROFILE for one test and puts them back.
class HomeEnv {
public:
    // A null argument unsets the variable. Both old values are saved before either is changed, and
    // the destructor puts them back. The environment belongs to the whole process, so an object
    // must live as long as the calls that depend on it.
    HomeEnv(const char* home, const char* profile) {
        save("HOME", home_);
        save("USERPROFILE", profile_);
        set("HOME", home);
        set("USERPROFILE", profile);
    }
    ~HomeEnv() {
        set("HOME", home_ ? home_->c_str() : nullptr);
        set("USERPROFILE", profile_ ? profile_->c_str() : nullptr);
    }

private:
    static void save(const char* name, std::optional<std::string>& out) {
        // Copied into a string, since the pointer from getenv may become invalid once the variable
        // is set again. An empty optional records that the variable was not set.
        if (const char* v = std::getenv(name)) out = v;
    }
    static void set(const char* name, const char* value) {
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::optional<std::string> home_;
    std::optional<std::string> profile_;
};

TEST(PastePath, Quoting) {
    struct Case {
        std::string path, quoted;
    } cases[] = {
        {"/tmp/shot.png", "/tmp/shot.png"},
        {"", ""},
        {"/a/(b)[c]{d}~e_f-g.h\\i", "/a/(b)[c]{d}~e_f-g.h\\i"},
        {"/tmp/my shot.png", "'/tmp/my shot.png'"},
        {"/tmp/it's.png", "\"/tmp/it's.png\""},
        {"/tmp/a\"b.png", "'/tmp/a\"b.png'"},
        {"/tmp/both'\".png", "\"/tmp/both'\".png\""},  // nothing escaped inside
        {"/tmp/Ärger/βild.png", "/tmp/Ärger/βild.png"},  // alphabetic
        {"/tmp/٣.png", "/tmp/٣.png"},                      // an Arabic-Indic digit
        {"/tmp/a,b.png", "'/tmp/a,b.png'"},
    };
    // Double quotes are used only when the path contains an apostrophe; otherwise a path that
    // needs quoting gets single ones.
    for (const auto& c : cases) EXPECT_EQ(quote_if_needed(c.path), c.quoted) << c.path;
    EXPECT_EQ(image_path_mention("/tmp/my shot.png"), "@'/tmp/my shot.png'");
    // With both kinds of quote in the path, neither can enclose it without ending early, and there
    // is no escape inside quotes.
    EXPECT_FALSE(is_quotable("/a'b\"c"));
    EXPECT_TRUE(is_quotable("/a'b"));
}

TEST(PastePath, PathTokens) {
    const std::string nnbsp = "\u202F";
    struct Case {
        std::string text;
        std::size_t offset;
        std::optional<Token> token;
    } cases[] = {
        {"/tmp/my\\ shot.png rest", 0, Token{"/tmp/my shot.png", 17}},
        {"'/tmp/it's.png'", 0, Token{"/tmp/it", 9}},  // a single-quoted path ends at the apostrophe
        {"\"/tmp/a b.png\" x", 0, Token{"/tmp/a b.png", 14}},
        {"\"\"", 0, Token{"", 2}},
        {"\"/tmp/open", 0, std::nullopt},
        {"tmp/a.png", 0, std::nullopt},
        {"", 0, std::nullopt},
        {"x /a", 2, Token{"/a", 4}},
        {"/a\\\\b", 0, Token{"/a\\b", 5}},            // two backslashes give one
        {"/a\\", 0, Token{"/a\\", 3}},                // a backslash at the end stays
        {"/a\\\tb", 0, Token{"/a\\", 3}},             // before a tab it stays, the tab ends the token
        {"/a\\" + nnbsp + "b", 0, Token{"/a\\" + nnbsp + "b", 7}},  // U+202F continues the token
        {"/shot 10" + nnbsp + "PM.png x", 0, Token{"/shot", 5}},
        {"/shot" + nnbsp + "PM.png x", 0, Token{"/shot" + nnbsp + "PM.png", 14}},
        {"/a\u00A0b", 0, Token{"/a", 2}},  // no-break space is whitespace
    };
    for (const auto& c : cases) EXPECT_EQ(extract_path_token(c.text, c.offset), c.token) << c.text;
}

TEST(PastePath, RootsAndImagePaths) {
    HomeEnv env("/home/u", nullptr);
    EXPECT_EQ(rooted_path("~"), "/home/u");
    // Only "~" alone or before a slash stands for the home directory; "~bob" is not resolved.
    EXPECT_EQ(rooted_path("~/a.png"), "/home/u/a.png");
    EXPECT_EQ(rooted_path("~//etc/x"), "/etc/x");  // an absolute rest replaces the home
    EXPECT_EQ(rooted_path("~bob/a.png"), std::nullopt);
    EXPECT_EQ(rooted_path("rel/a.png"), std::nullopt);
    EXPECT_EQ(rooted_path("/abs"), "/abs");
    struct Case {
        std::string path;
        bool image;
    } cases[] = {
        {"/a/b.png", true},     {"/a/b.PNG", true},       {"/a/b.JPEG", true},  {"/a/b.JpG", true},
        {"/a/b.gif", true},     {"/a/b.webp", true},      {"/a/b.png/", true},  {"~/b.jpg", true},
        {"/a/.png", false},     {"/a/png", false},        {"/a/b.bmp", false},  {"b.png", false},
        {"~bob/b.png", false},  {"/a/b.png)", false},     {"/", false},         {"/a/..", false},
        {"/a/b.tar.gif", true}, {"/a/b.png,", false},
    };
    // A closing slash is ignored, but ".png" as a whole name has no extension, and a ")" or ","
    // behind the extension spoils it.
    for (const auto& c : cases) EXPECT_EQ(is_image_path_on(c.path), c.image) << c.path;
}

TEST(PastePath, HomeUnset) {
    // The objects in this test overlap and are destroyed in reverse order, so each puts back what
    // the one before it had set.
    HomeEnv none(nullptr, nullptr);
    EXPECT_EQ(rooted_path("~/a.png"), std::nullopt);
    EXPECT_FALSE(is_image_path_on("~/a.png"));
    EXPECT_TRUE(is_image_path_on("/a.png"));
    // USERPROFILE is used when HOME is missing.
    HomeEnv profile(nullptr, "/users/w");
    EXPECT_EQ(rooted_path("~/a.png"), "/users/w/a.png");
    // A home that is not absolute is no use for rooting a path, so the result is the same as with
    // none.
    HomeEnv relative("home", nullptr);
    EXPECT_EQ(rooted_path("~/a.png"), std::nullopt);
}

TEST(PastePath, MentionsOfImages) {
    EXPECT_EQ(image_mentions_in("see @a.png and @'/x/my shot.jpg', mail me@b.png, @c.txt"),
              (std::vector<std::string>{"a.png", "/x/my shot.jpg"}));
    // The "_" glues the second mention to a word, and a repeated mention is listed twice.
    EXPECT_EQ(image_mentions_in("(@/a/b.png) _@/c.png @/d.gif @/d.gif"),
              (std::vector<std::string>{"/d.gif", "/d.gif"}));  // ")" belongs to the first
    // The path must match as a whole mention: the next two lines have a letter glued in front of
    // the "@" and one glued behind the path.
    EXPECT_TRUE(contains_image_path_mention("x @/a/b.png y", "/a/b.png"));
    EXPECT_FALSE(contains_image_path_mention("x@/a/b.png", "/a/b.png"));
    EXPECT_FALSE(contains_image_path_mention("@/a/b.pngx", "/a/b.png"));
    EXPECT_EQ(extract_mention_candidate("@", 1), std::nullopt);
    EXPECT_EQ(extract_mention_candidate("@ x", 1), std::nullopt);
}

TEST(PastePath, MentionBoundaries) {
    struct Case {
        std::string text;
        std::size_t offset;
        std::string out;
    } cases[] = {
        {"", 0, "@m "},       {"ab", 1, " @m "}, {"a b", 1, " @m"}, {"a b", 2, "@m "},
        {"ab", 2, " @m "},    {"ab", 0, "@m "},  {"a\n", 1, " @m"},
    };
    // A space is added only on a side that lacks one. In "a b" at 1 the space already follows, so
    // just the leading one is added, while at the end of a text the mention still gets a trailing
    // space.
    for (const auto& c : cases)
        EXPECT_EQ(with_image_mention_boundaries(c.text, c.offset, "@m"), c.out) << c.text << " at " << c.offset;
}

TEST(PastePath, Unescape) {
    EXPECT_EQ(list::unescape("/a\\ b\\\\c\\(d"), "/a b\\c(d");
    // A backslash before a tab or at the very end escapes nothing and is kept.
    EXPECT_EQ(list::unescape("/a\\\tb\\"), "/a\\\tb\\");
}

TEST(PastePath, Candidates) {
    HomeEnv env("/home/u", nullptr);
    using V = std::vector<std::string>;
    struct Case {
        std::string pasted;
        // An empty list means the paste is not a list of paths. A "~" is kept as written, and
        // entries are read as tokens first, then as one path per line.
        V candidates;
    } cases[] = {
        {"  /a/b.png   /c/d\n", V{"/a/b.png", "/c/d"}},
        {"/a/my\\ shot.png '/b/c d.jpg' \"~/x y\"", V{"/a/my shot.png", "/b/c d.jpg", "~/x y"}},
        {"", V{}},
        {"/a/b.png\nrel.png", V{}},                              // one relative line spoils it
        {"/a b/c.png\n~/d e.png", V{"/a b/c.png", "~/d e.png"}},  // token form fails, lines hold
        {"'/q a.png'\r\n\r\n  /b\\ c  ", V{"/q a.png", "/b c"}},
        {"\"/a\"x", V{}},                                        // a quote glued to text, then no line either
        {"see /a.png", V{}},
        {"/both'\".png", V{}},  // no mention could read it back
    };
    for (const auto& c : cases) EXPECT_EQ(list::path_candidates_on(c.pasted), c.candidates) << c.pasted;

    std::string hundred, hundred_one;
    // Indices 0 to 99 go to the first string and 100 alone to the second, which becomes the full
    // list of 101 when the first is put in front.
    for (int i = 0; i < 101; ++i) (i < 100 ? hundred : hundred_one) += "/p" + std::to_string(i) + " ";
    hundred_one = hundred + hundred_one;
    EXPECT_EQ(list::path_candidates_on(hundred).size(), 100u);
    // Over the limit the whole paste is rejected, not cut down to the first hundred.
    EXPECT_TRUE(list::path_candidates_on(hundred_one).empty());
}

TEST(PastePath, ImagePastesAndResolving) {
    HomeEnv env("/home/u", nullptr);
    EXPECT_EQ(list::pasted_image_paths_on("/a.png ~/b.JPG"), (std::vector<std::string>{"/a.png", "~/b.JPG"}));
    // One path that is not an image makes the answer empty, as does a paste without any path.
    EXPECT_EQ(list::pasted_image_paths_on("/a.png /dir"), std::nullopt);
    EXPECT_EQ(list::pasted_image_paths_on("   "), std::nullopt);
    EXPECT_FALSE(list::has_segment("~/"));
    // Backslashes count as separators here, so this path has no name in it at all.
    EXPECT_FALSE(list::has_segment("//\\"));
    EXPECT_TRUE(list::has_segment("/a/"));

    std::vector<std::string> asked;
    // Notes each path it is asked for, which shows both that "~" is resolved before the lookup and
    // which paths are skipped.
    const list::Exists exists = [&](const std::string& p) {
        asked.push_back(p);
        return p == "/home/u/dir";
    };
    EXPECT_TRUE(list::paths_resolve_on({"~/dir", "/nowhere/x.png"}, exists));
    EXPECT_EQ(asked, (std::vector<std::string>{"/home/u/dir"}));  // image paths are not looked up
    EXPECT_FALSE(list::paths_resolve_on({"~/dir", "/missing"}, exists));
    EXPECT_FALSE(list::paths_resolve_on({}, exists));
    // The home directory alone has no segment after the "~", so it is refused.
    EXPECT_FALSE(list::paths_resolve_on({"~"}, exists));
}

TEST(PastePath, FileSystemResolvesOnlyFilesAndDirectories) {
    EXPECT_TRUE(list::paths_resolve({"/tmp"}));
    // The entry exists but is a device, so existence alone is not enough.
    EXPECT_FALSE(list::paths_resolve({"/dev/null"}));
    EXPECT_FALSE(list::paths_resolve({"/no/such/entry"}));
}

TEST(PastePath, TokenBoundary) {
    EXPECT_TRUE(at_token_boundary("x", 0));
    EXPECT_TRUE(at_token_boundary("a /", 2));
    EXPECT_TRUE(at_token_boundary("(/", 1));
    EXPECT_TRUE(at_token_boundary("</", 1));
    EXPECT_TRUE(at_token_boundary("[/", 1));
    // U+202F takes three bytes, so the slash is at 4. It allows a path to start here, though
    // inside a path it does not end the token.
    EXPECT_TRUE(at_token_boundary("a\u202F/", 4));
    EXPECT_FALSE(at_token_boundary("@/", 1));
    EXPECT_FALSE(at_token_boundary("a/", 1));
}

TEST(PastePath, RewritingBareImagePaths) {
    HomeEnv env("/home/u", nullptr);
    using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
    struct Case {
        std::string in, out;
        // The spans refer to the rewritten text and include the "@" and any quotes. In the first
        // case the path has 24 bytes, so with the "@" it runs from 4 to 29.
        Spans spans;
    } cases[] = {
        {"see /home/u/Pictures/cat.png please", "see @/home/u/Pictures/cat.png please", Spans{{4, 29}}},
        {"/tmp/my\\ shot.png", "@'/tmp/my shot.png'", Spans{{0, 19}}},
        {"\"/tmp/a b.png\"", "@'/tmp/a b.png'", Spans{{0, 15}}},
        {"@/a/b.png", "@/a/b.png", Spans{}},
        {"x/a/b.png", "x/a/b.png", Spans{}},
        {"(/a/b.png)", "(/a/b.png)", Spans{}},
        {"(/a/b.png x", "(@/a/b.png x", Spans{{1, 10}}},
        {"/a/b.png, ok", "/a/b.png, ok", Spans{}},
        {"rel.png /a/b.bmp", "rel.png /a/b.bmp", Spans{}},
        {"/dir/x (/a.gif", "/dir/x (@/a.gif", Spans{{8, 15}}},
        {"~/c.jpg", "@~/c.jpg", Spans{{0, 8}}},
        {"/both'\".png", "/both'\".png", Spans{}},
        {"plain words only", "plain words only", Spans{}},
    };
    for (const auto& c : cases) {
        // "(/a/b.png)" stays as it is because the token takes in the ")", and the extension no
        // longer fits. With a space after the path, the same opening bracket does no harm.
        const auto r = rewrite_bare_image_paths_with_spans(c.in);
        EXPECT_EQ(r.text, c.out) << c.in;
        EXPECT_EQ(r.spans, c.spans) << c.in;
    }
    EXPECT_EQ(rewrite_bare_image_paths_in_text("a /x.png"), "a @/x.png");
}

}  // namespace
}  // namespace qarv::paste_path
