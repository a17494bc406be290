/*
 * Follows a label such as "[Image #1]" from the number it is given, through its binding to a path,
 * to the attachment or "@" path that takes its place, and back to the label. PastedImages holds
 * the bindings, while expand and collapse work from attachments whose alias is the label. The last
 * test joins this to the composer, where bound labels become mentions and a token goes in at the
 * cursor.
 */
#include "composer/image_placeholders.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "composer/chat_input.hpp"
#include "composer/paste_image.hpp"

namespace qarv::image_placeholders {
namespace {

using server::images::ImageSource;

// The alias is what ties an attachment to a label in the text.
ImageAttachment file_image(std::string path, std::string alias) {
    ImageAttachment a;
    a.source.value = ImageSource::File{std::move(path)};
    a.alias = std::move(alias);
    a.mime_type = "image/png";
    return a;
}

// Only the part after the last dot of the file name counts, in upper or lower case. A name with no
// dot, with just a leading one, with invalid UTF-8 or with an unknown extension falls back to PNG.
TEST(ImagePlaceholders, MimeTypes) {
    struct Case {
        std::string path, mime;
    } cases[] = {
        {"/a/Photo.JPG", "image/jpeg"}, {"/a/b.jpeg", "image/jpeg"}, {"/a/b.gif", "image/gif"},
        {"/a/b.WebP", "image/webp"},    {"/a/b.png", "image/png"},   {"/a/archive.tar.gz", "image/png"},
        {"/a/.jpg", "image/png"},       {"/a/nodot", "image/png"},   {"/a/b\xff.jpg", "image/png"},
    };
    for (const auto& c : cases) EXPECT_EQ(mime_type(c.path), c.mime) << c.path;
}

// The number is one above the larger of the floor and the highest so far: floor 7 gives 8, and
// floor 2 then gives 9. Remembering label 20 raises the highest as well.
TEST(ImagePlaceholders, RegisterNumbersAboveTheFloor) {
    PastedImages images;
    EXPECT_EQ(images.register_image("/a.png", 0), "[Image #1]");
    EXPECT_EQ(images.register_image("/b.png", 7), "[Image #8]");
    EXPECT_EQ(images.register_image("/c.png", 2), "[Image #9]");
    images.remember("[Image #20]", "/d.png");
    EXPECT_EQ(images.register_image("/e.png", 0), "[Image #21]");
    images.remember("[Image #1]", "/z.png");  // rebinding keeps one binding per label
    EXPECT_EQ(std::count_if(images.entries().begin(), images.entries().end(),
                            [](const auto& e) { return e.first == "[Image #1]"; }),
              1);
}

TEST(ImagePlaceholders, The257thBindingDropsTheOldest) {
    PastedImages images;
    for (int i = 0; i < 257; ++i) images.register_image("/p" + std::to_string(i) + ".png", 0);
    EXPECT_EQ(images.entries().size(), 256u);
    EXPECT_FALSE(images.knows("[Image #1]"));
    EXPECT_TRUE(images.knows("[Image #2]"));
    EXPECT_TRUE(images.attach("[Image #1]", {}).empty());
    EXPECT_EQ(images.attach("[Image #257]", {}).size(), 1u);
}

TEST(ImagePlaceholders, AttachAndWithPaths) {
    PastedImages images;
    images.register_image("/a.png", 0);
    images.register_image("/my shot.JPG", 0);
    images.register_image("/x/[Image #1].png", 0);
    // Label 2 deleted from the text: only 1 and 3 attach; a hand-typed label attaches nothing.
    const auto atts = images.attach("[Image #1] [Image #3] [Image #9]", {file_image("/pre.png", "[Image #3]")});
    ASSERT_EQ(atts.size(), 2u);
    EXPECT_EQ(atts[0].alias, "[Image #3]");  // already there, kept
    EXPECT_EQ(atts[1].alias, "[Image #1]");
    EXPECT_EQ(std::get<ImageSource::File>(atts[1].source.value).path, "/a.png");
    EXPECT_EQ(atts[1].mime_type, "image/png");
    EXPECT_EQ(images.attach("[Image #2]", {})[0].mime_type, "image/jpeg");
    // A path holding label text stays whole: the inserted mention is not scanned again.
    EXPECT_EQ(images.with_paths("[Image #3] [Image #2] [Image #9]"),
              "@'/x/[Image #1].png' @'/my shot.JPG' [Image #9]");
}

// A space is added where a path would touch other text, even before a full stop, and a path
// containing a space is quoted. Without the separation the "y" in the second case would read as
// part of the path.
TEST(ImagePlaceholders, Expand) {
    const std::vector<ImageAttachment> atts{file_image("/a.png", "[Image #1]"), file_image("/b c.png", "[Image #2]")};
    struct Case {
        std::string text, out;
    } cases[] = {
        {"[Image #1]", "@/a.png"},
        {"x[Image #1]y", "x @/a.png y"},
        {"see [Image #1] and [Image #2].", "see @/a.png and @'/b c.png' ."},
        {"[Image #1][Image #2]", "@/a.png @'/b c.png'"},
        {"[Image #3]", "[Image #3]"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand(c.text, atts), c.out) << c.text;
    // Inline data has no path to write after "@", so the label stays.
    ImageAttachment inline_one;
    inline_one.source.value = ImageSource::Inline{"AAAA"};
    inline_one.alias = "[Image #1]";
    EXPECT_EQ(expand("[Image #1]", {inline_one}), "[Image #1]");
}

TEST(ImagePlaceholders, CollapseGivesEveryLabelItsImage) {
    // One file pasted twice: labels 1 and 2, the prepared prompt holds one image for its path.
    const std::vector<ImageAttachment> atts{file_image("/a.png", "[Image #1]"), file_image("/a.png", "[Image #2]")};
    server::images::PreparedPrompt prepared;
    prepared.display_text = "@/a.png @/a.png";
    prepared.prompt_text = "@/a.png @/a.png";
    prepared.images = {file_image("/a.png", "/a.png")};
    // The single prepared image has to be found by its path and given out twice, one copy per
    // label, each with that label as its alias.
    collapse(prepared, "[Image #1] [Image #2]", atts);
    ASSERT_EQ(prepared.images.size(), 2u);
    EXPECT_EQ(prepared.images[0].alias, "[Image #1]");
    EXPECT_EQ(prepared.images[1].alias, "[Image #2]");
    EXPECT_EQ(prepared.display_text, "[Image #1] [Image #2]");
    EXPECT_EQ(prepared.prompt_text, "[Image #1] [Image #2]");

    server::images::PreparedPrompt untouched;
    untouched.display_text = "plain";
    collapse(untouched, "plain", atts);  // nothing was expanded
    EXPECT_EQ(untouched.display_text, "plain");
}

TEST(ImagePlaceholders, MarkKnownAndInsertToken) {
    chat_input::ChatInput c;
    const std::string label = c.images.register_image("/a.png", 0);
    c.text = label + " [Image #9]";
    // Only the bound label becomes a mention; "[Image #9]" has no binding and stays plain text.
    mark_known(c);
    c.sync_mentions();
    ASSERT_EQ(c.mentions.spans().size(), 1u);
    EXPECT_EQ(c.mentions.spans()[0].end, label.size());

    struct Case {
        std::string text;
        std::size_t cursor;
        std::optional<std::size_t> anchor;
        std::string out;
        std::size_t token_start, cursor_after;
    } cases[] = {
        {"ab", 1, std::nullopt, "a [T] b", 2, 6},
        {"", 0, std::nullopt, "[T] ", 0, 4},
        {"a b", 2, std::nullopt, "a [T] b", 2, 6},
        {"hello world", 6, 0, "[T] world", 0, 4},  // the selection goes
    };
    // The returned range covers the token without its padding. "ab" with the cursor at 1 becomes
    // "a [T] b": the token runs from 2 to 5 and the cursor lands at 6, after the trailing space.
    // In the last case "hello " is selected and removed first.
    for (const auto& k : cases) {
        std::string text = k.text;
        std::size_t cursor = k.cursor;
        auto anchor = k.anchor;
        const auto [s, e] = paste_image::insert_image_token(text, cursor, anchor, "[T]");
        EXPECT_EQ(text, k.out) << k.text;
        EXPECT_EQ(s, k.token_start) << k.text;
        EXPECT_EQ(e, k.token_start + 3) << k.text;
        EXPECT_EQ(cursor, k.cursor_after) << k.text;
        EXPECT_FALSE(anchor);
    }
}

}  // namespace
}  // namespace qarv::image_placeholders
