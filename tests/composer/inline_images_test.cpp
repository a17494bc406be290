/*
 * Turns images that arrive as base64 data into private files, and ties the image labels in
 * restored text to paths again. Data is decoded strictly, given an extension from its MIME type
 * and written under a random name; materialize does this for one attachment of a transcript entry,
 * found by an "id#index" key. Io lets a test replace the directory, the random source and the
 * write call, so that collisions and a full disk can be staged.
 */
#include "composer/inline_images.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "composer/chat_input.hpp"
#include "event_loop/app.hpp"
#include "event_loop/view.hpp"

namespace qarv::inline_images {
namespace {

namespace fs = std::filesystem;
using server::images::ImageSource;

// A private temporary directory for the written files.
struct TempDir {
    // The process id keeps test processes that run side by side apart, and the counter does the
    // same for directories within one process.
    TempDir() {
        path = fs::temp_directory_path() / ("qarv-inline-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(counter++));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::size_t files() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(path), {})); }
    fs::path path;
    static inline int counter = 0;
};

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An empty optional means rejected input, while an empty string is valid and yields no bytes, so
// the two must stay distinct. Four characters carry three bytes, less one for each "=": the 8
// characters of "aGVsbG8=" give 5 bytes.
TEST(InlineImages, StrictBase64) {
    struct Case {
        std::string data;
        std::optional<std::string> bytes;
    } cases[] = {
        {"aGVsbG8=", "hello"}, {"aGVsbG8h", "hello!"}, {"aGk=", std::string("hi")}, {"", ""},
        {"aGVsbG8", std::nullopt},    // length
        {"aGVs bG8=", std::nullopt},  // alphabet
        {"aG=sbG8=", std::nullopt},   // padding inside
        {"a===", std::nullopt},       // three pad characters
        {"aGVsbG8-", std::nullopt},   // URL-safe alphabet is not standard
        {"/+8=", std::string("\xff\xef")},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_base64(c.data), c.bytes) << c.data;
}

// The match is exact, so upper case misses, and a type that is not matched gets "png" rather than
// an error.
TEST(InlineImages, ExtensionFromMimeType) {
    EXPECT_EQ(extension_for("image/gif"), "gif");
    EXPECT_EQ(extension_for("image/jpeg"), "jpg");
    EXPECT_EQ(extension_for("image/webp"), "webp");
    EXPECT_EQ(extension_for("image/png"), "png");
    EXPECT_EQ(extension_for("IMAGE/GIF"), "png");
    EXPECT_EQ(extension_for("text/plain"), "png");
}

TEST(InlineImages, WritesAPrivateFile) {
    TempDir dir;
    Io io;
    io.dir = dir.path.string();
    auto path = inline_file("aGVsbG8=", "image/jpeg", io);
    ASSERT_TRUE(path) << path.error();
    const std::string name = fs::path(*path).filename().string();
    EXPECT_TRUE(name.starts_with("qarv-image-")) << name;
    EXPECT_TRUE(name.ends_with(".jpg")) << name;
    // Eleven characters of prefix, six random ones and four for ".jpg" make 21.
    EXPECT_EQ(name.size(), std::string("qarv-image-").size() + 6 + 4);
    struct stat st {};
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read(*path), "hello");
    // Bad data makes no file.
    EXPECT_FALSE(inline_file("not base64!", "image/png", io));
    EXPECT_EQ(dir.files(), 1u);
}

TEST(InlineImages, ACollisionDrawsANewName) {
    TempDir dir;
    int draws = 0;
    Io io;
    io.dir = dir.path.string();
    // The first two draws give "AAAAAA", then "BBBBBB".
    io.random = [&](unsigned char* out, std::size_t n) {
        std::fill(out, out + n, static_cast<unsigned char>(draws < 2 ? 0 : 1));
        ++draws;
    };
    auto first = write_private("one", "png", io);
    ASSERT_TRUE(first);
    EXPECT_EQ(fs::path(*first).filename(), "qarv-image-AAAAAA.png");
    // The second draw repeats "AAAAAA", which the first file already holds, so a third draw has to
    // supply "BBBBBB".
    auto second = write_private("two", "png", io);
    ASSERT_TRUE(second);
    EXPECT_EQ(fs::path(*second).filename(), "qarv-image-BBBBBB.png");
    EXPECT_EQ(read(*first), "one");  // never overwritten
    // A name that is always taken gives up after a bounded number of tries.
    draws = 0;
    io.random = [&](unsigned char* out, std::size_t n) {
        std::fill(out, out + n, 0);
        ++draws;
    };
    EXPECT_FALSE(write_private("three", "png", io));
    // Each try draws once, so the number of draws is the number of names tried.
    EXPECT_EQ(draws, static_cast<int>(kMaxNameTries));
}

TEST(InlineImages, AWriteFailureLeavesNoFile) {
    TempDir dir;
    Io io;
    io.dir = dir.path.string();
    // Reports a full disk: -1 with errno set. The message has to come from that errno, and a file
    // created before the failed write has to be removed.
    io.write = [](int, const char*, std::size_t) -> long {
        errno = ENOSPC;
        return -1;
    };
    auto path = write_private("bytes", "png", io);
    ASSERT_FALSE(path);
    EXPECT_NE(path.error().find("No space left"), std::string::npos) << path.error();
    EXPECT_EQ(dir.files(), 0u);
}

TEST(InlineImages, TheEntryInTheTranscriptOnScreen) {
    TempDir dir;
    ::setenv("TMPDIR", dir.path.c_str(), 1);
    app::App app;
    server::json::Json entry = {
        {"type", "message"},
        {"id", "u#1"},
        {"role", "user"},
        {"content",
         {{{"type", "text"}, {"text", "hi"}},
          {{"type", "image"},
           {"attachment", {{"source", {{"kind", "inline"}, {"data", "aGVsbG8="}}}, {"alias", "image"}, {"mimeType", "image/gif"}}}},
          {{"type", "image"},
           {"attachment", {{"source", {{"kind", "file"}, {"path", "/a.png"}}}, {"alias", "x"}, {"mimeType", "image/png"}}}}}}};
    // The text part is not counted. The index in a key runs over the attachments, so #0 is the
    // inline GIF although it stands second in the content.
    ASSERT_EQ(attachments(entry).size(), 2u);
    app.view->transcript.insert(entry, false);
    // materialize is given no Io, so TMPDIR is what sends its files to the test's directory.
    auto one = materialize(app, "u#1#0");  // the id holds "#": split at the last one
    auto two = materialize(app, "u#1#0");
    ASSERT_TRUE(one);
    ASSERT_TRUE(two);
    EXPECT_NE(*one, *two);  // each click writes its own file
    EXPECT_TRUE(one->ends_with(".gif"));
    EXPECT_EQ(read(*one), "hello");
    EXPECT_FALSE(materialize(app, "u#1#1"));  // a file source
    EXPECT_FALSE(materialize(app, "u#1#2"));  // past the end
    EXPECT_FALSE(materialize(app, "u#1#x"));
    EXPECT_FALSE(materialize(app, "nohash"));
    EXPECT_FALSE(materialize(app, "gone#0"));
    ::unsetenv("TMPDIR");
}

// Without a path the image carries its bytes inline, so there is no file yet that a label could
// point to.
ImageAttachment image(std::string alias, std::optional<std::string> path) {
    ImageAttachment a;
    a.alias = std::move(alias);
    a.mime_type = "image/png";
    if (path) {
        a.source.value = ImageSource::File{*path};
    } else {
        a.source.value = ImageSource::Inline{"aGVsbG8="};
    }
    return a;
}

// An image whose alias is a label, or whose path the text mentions with "@", is settled first; the
// rest pair up in order, and only if the counts agree. In the last case "/m.png" is taken by its
// mention, which leaves one image for "[Image #3]". With two labels and one image nothing is
// bound, since the pairing would be a guess.
TEST(InlineImages, RestorePlaceholdersPairsLabelsWithImages) {
    TempDir dir;
    ::setenv("TMPDIR", dir.path.c_str(), 1);
    struct Case {
        const char* name;
        std::string text;
        std::vector<ImageAttachment> atts;
        std::vector<std::string> bound;  // labels bound afterwards, in binding order
    } cases[] = {
        {"pairwise", "[Image #1] and [Image #2]", {image("image", std::nullopt), image("image", "/b.png")},
         {"[Image #1]", "[Image #2]"}},
        {"counts differ", "[Image #1] and [Image #2]", {image("image", std::nullopt)}, {}},
        {"by alias", "[Image #1] [Image #2]", {image("a", "/a.png"), image("[Image #1]", "/one.png")},
         {"[Image #1]", "[Image #2]"}},
        {"mentioned path claimed", "[Image #3] @/m.png", {image("/m.png", "/m.png"), image("x", "/x.png")},
         {"[Image #3]"}},
    };
    for (const auto& k : cases) {
        chat_input::ChatInput c;
        c.load_full_text(k.text);
        restore_placeholders(c, k.text, k.atts);
        std::vector<std::string> bound;
        for (const auto& [label, path] : c.images.entries()) bound.push_back(label);
        EXPECT_EQ(bound, k.bound) << k.name;
        c.sync_mentions();
        // The counts agree only if the bound labels became mentions and nothing else did, not even
        // "@/m.png".
        EXPECT_EQ(c.mentions.spans().size(), k.bound.size()) << k.name;
    }
    chat_input::ChatInput c;
    restore_placeholders(c, "[Image #1] [Image #2]", {image("a", "/a.png"), image("[Image #1]", "/one.png")});
    EXPECT_EQ(c.images.entries()[0].second, "/one.png");  // the alias wins over the position
    EXPECT_EQ(c.images.entries()[1].second, "/a.png");
    EXPECT_EQ(c.images.next(), 2u);
    // next() gives 2, the highest number in use, and registering goes one above it, so a restored
    // label is not handed out again.
    EXPECT_EQ(c.images.register_image("/n.png", 0), "[Image #3]");
    ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace qarv::inline_images
