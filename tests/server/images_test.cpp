/*
 * Checks the conversions between image attachments, session content blocks, file URLs and JSON
 * records. Paths are encoded into file URLs and read back, session blocks are turned into
 * attachments, and attachments are turned into blocks again, one case using real files and a
 * symlink. The prompt tests show a decoder that falls back to the raw text and skips bad images,
 * whereas decoding a single attachment record reports an exact error message.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "server/images.hpp"
#include "server/types.hpp"

namespace {

using namespace qarv::server::images;
using qarv::server::types::ContentBlock;
namespace record = qarv::server::record;

ContentBlock image_block(std::string uri, std::optional<std::string> media, std::optional<std::string> alt) {
    return ContentBlock{ContentBlock::Image{std::move(uri), std::move(media), std::move(alt)}};
}

// The default alias "a" turns up as the alt text in the content block tests below.
ImageAttachment file_image(std::string path, std::string alias = "a", std::string mime = "image/png") {
    return ImageAttachment{{ImageSource::File{std::move(path)}}, std::move(alias), std::move(mime)};
}

// The default alias "image" is also what a data URI without alt text is expected to get, so the
// first row of the session block table can rely on it.
ImageAttachment inline_image(std::string data, std::string alias = "image", std::string mime = "image/png") {
    return ImageAttachment{{ImageSource::Inline{std::move(data)}}, std::move(alias), std::move(mime)};
}

TEST(FileUrl, BuildsAndReadsBack) {
    struct Case {
        std::string path;
        std::optional<std::string> url;
    };
    // Bytes are escaped one at a time, so the two UTF-8 bytes of an accented letter become %C3%A9.
    // Repeated slashes, "." parts and a trailing slash disappear, but ".." stays, since removing
    // it could name another file when a symlink is involved. A relative or empty path has no URL.
    const Case cases[] = {
        {"/tmp/my shot #1.png", "file:///tmp/my%20shot%20%231.png"},
        {"/", "file:///"},
        {"//a//b/./c/", "file:///a/b/c"},
        {"/a/../b", "file:///a/../b"},
        {"/q?\"<>\\`{}%x", "file:///q%3F%22%3C%3E%5C%60%7B%7D%25x"},
        {"/caf\xC3\xA9\x7F\x01", "file:///caf%C3%A9%7F%01"},
        {"/keep-._~!$&'()*+,;=:@[]^|", "file:///keep-._~!$&'()*+,;=:@[]^|"},
        {"relative/x.png", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_url(c.path), c.url) << c.path;
        EXPECT_EQ(file_image(c.path).file_url(), c.url) << c.path;
        // These paths cannot be compared with their normal form. For "/a/../b" the URL keeps "..",
        // while lexical normalisation gives "/b"; for "//a//b/./c/" normalisation keeps the
        // trailing slash that the URL drops.
        if (!c.url || c.path.find("..") != std::string::npos || c.path.find("//") == 0) continue;
        auto back = ImageAttachment::from_session_block(image_block(*c.url, "image/png", std::nullopt));
        ASSERT_TRUE(back) << c.path;
        auto expected = std::filesystem::path(c.path).lexically_normal().string();
        EXPECT_EQ(std::get<ImageSource::File>(back->source.value).path, expected) << *c.url;
    }
    EXPECT_FALSE(inline_image("AAAA").file_url());
}

// A block that cannot become an attachment gives nothing instead of an error.
TEST(FromSessionBlock, ReadsDataAndFileUris) {
    struct Case {
        ContentBlock block;
        std::optional<ImageAttachment> image;
    };
    // A data URI is cut at its first comma, so "AA,AA" survives whole, and one without a comma
    // gives nothing. Its own media type is used only in the ";base64" form; otherwise the block
    // must supply one. An empty alt is kept as the alias for data, but for files it falls back to
    // the file name. "localhost" matches in any case, and a URI with another host is kept whole as
    // the path. The byte %FF is not valid UTF-8 and becomes U+FFFD.
    const Case cases[] = {
        {image_block("data:image/png;base64,AAAA", std::nullopt, std::nullopt), inline_image("AAAA")},
        {image_block("data:;base64,AAAA", std::nullopt, ""), inline_image("AAAA", "", "")},
        {image_block("data:image/png,AAAA", std::nullopt, std::nullopt), std::nullopt},
        {image_block("data:image/png,AA,AA", "image/gif", "x"), inline_image("AA,AA", "x", "image/gif")},
        {image_block("data:image/png;base64", "image/png", std::nullopt), std::nullopt},
        {image_block("file://localhost/tmp/a%20b.png", "image/png", std::nullopt), file_image("/tmp/a b.png", "a b.png")},
        {image_block("file://LOCALHOST/tmp/a.png?x#y", "image/png", ""), file_image("/tmp/a.png", "a.png")},
        {image_block("file:///tmp/%FF.png", "image/png", "alt"), file_image("/tmp/\xEF\xBF\xBD.png", "alt")},
        {image_block("file:///", "image/png", std::nullopt), file_image("/", "image")},
        {image_block("file://example.com/tmp/a.png", "image/png", std::nullopt),
         file_image("file://example.com/tmp/a.png", "a.png")},
        {image_block("https://host/pics/b.jpg", "image/jpeg", std::nullopt),
         file_image("https://host/pics/b.jpg", "b.jpg", "image/jpeg")},
        {image_block("/tmp/c.png", "image/png", std::nullopt), file_image("/tmp/c.png", "c.png")},
        {image_block("file:///tmp/a.png", std::nullopt, std::nullopt), std::nullopt},
        {ContentBlock::text("data:image/png;base64,AAAA"), std::nullopt},
    };
    for (const auto& c : cases) {
        // The pointer is null for the row holding a text block, hence the fallback word in the
        // failure message.
        const auto& uri = std::get_if<ContentBlock::Image>(&c.block.value);
        EXPECT_EQ(ImageAttachment::from_session_block(c.block), c.image) << (uri ? uri->uri : "text");
    }
}

TEST(ContentBlockOfAttachment, InlineAndFileForms) {
    EXPECT_EQ(inline_image("AAAA", "shot").content_block(), image_block("data:image/png;base64,AAAA", "image/png", "shot"));
    // A path that does not exist cannot be resolved, so an absolute one is encoded as given and a
    // relative one is passed on unchanged.
    EXPECT_EQ(file_image("/no/such dir/x.png").content_block(),
              image_block("file:///no/such%20dir/x.png", "image/png", "a"));
    EXPECT_EQ(file_image("no/such/x.png").content_block(), image_block("no/such/x.png", "image/png", "a"));

    // The space in the name forces escaping in the resulting URL, and the process id keeps test
    // processes running at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("qarv images " + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "sub");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // link to it is made.
    std::ofstream(dir / "real.png") << "x";
    std::filesystem::create_symlink(dir / "real.png", dir / "link.png");
    // The expected path is resolved too, because the temporary directory may itself lie behind a
    // symlink.
    const auto real = std::filesystem::canonical(dir / "real.png").string();
    // The path goes through "sub/.." and then the link, so the block shows the real file only if
    // both are resolved. The directory "sub" has to exist for that.
    EXPECT_EQ(file_image((dir / "sub" / ".." / "link.png").string()).content_block(),
              image_block(*file_url(real), "image/png", "a"));
    std::filesystem::remove_all(dir);
}

TEST(PreparedPromptTest, FallbacksAndLenientImages) {
    const std::string valid = R"({"source":{"kind":"inline","data":"AAAA"},"alias":"i","mimeType":"image/png"})";
    struct Case {
        std::string response;
        std::string display;
        std::optional<std::string> prompt;
        std::size_t images;
    };
    // A missing, null or wrongly typed prompt makes both texts "raw". Once the prompt decodes
    // there is no such fallback: a missing displayText is "" and a missing promptText stays empty.
    // Images that do not decode are skipped, so three items with one valid give a count of 1. The
    // array form takes display text, prompt text, images and mentions in that order, and a fifth
    // element fails it.
    const Case cases[] = {
        {R"({})", "raw", "raw", 0},
        {R"({"prompt":null})", "raw", "raw", 0},
        {R"({"prompt":{"displayText":5}})", "raw", "raw", 0},
        {R"({"prompt":{"promptText":5}})", "raw", "raw", 0},
        {R"("text")", "raw", "raw", 0},
        {R"({"prompt":{"displayText":"d","images":[)" + valid + R"(,{"alias":"x"},7]}})", "d", std::nullopt, 1},
        {R"({"prompt":{"displayText":"d","promptText":null,"images":{"a":1}}})", "d", std::nullopt, 0},
        {R"({"prompt":{"promptText":"p","images":"x","mentions":null}})", "", "p", 0},
        {R"({"prompt":["d","p",[)" + valid + "]]}", "d", "p", 1},
        {R"({"prompt":["d","p",[],null,1]})", "raw", "raw", 0},
    };
    for (const auto& c : cases) {
        const auto p = PreparedPrompt::from_response(Json::parse(c.response), "raw");
        EXPECT_EQ(p.display_text, c.display) << c.response;
        EXPECT_EQ(p.prompt_text, c.prompt) << c.response;
        EXPECT_EQ(p.images.size(), c.images) << c.response;
    }
    auto with_images = PreparedPrompt::from_response(
        Json::parse(R"({"prompt":{"displayText":"d","mentions":{"m":1},"images":[)" + valid + "]}}"), "raw");
    EXPECT_EQ(with_images.mentions, Json::parse(R"({"m":1})"));
    // With no promptText in the response, the text block carries the argument "typed" and not the
    // display text "d". The image follows it, with its alias as alt text.
    const auto blocks = with_images.content_blocks("typed");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], ContentBlock::text("typed"));
    EXPECT_EQ(blocks[1], image_block("data:image/png;base64,AAAA", "image/png", "i"));
}

TEST(ImageRecords, EncodeAndDecode) {
    EXPECT_EQ(qarv::server::json::to_compact(encode(file_image("/p", "al", "image/gif"))),
              R"({"source":{"kind":"file","path":"/p"},"alias":"al","mimeType":"image/gif"})");
    struct Case {
        std::string input;
        std::string outcome;
    };
    // Unlike images inside a prompt, a lone record is strict and names the field at fault. The
    // second row shows that records may also be arrays in field order, including the nested
    // source.
    const Case cases[] = {
        {R"({"source":{"kind":"file","path":"/p"},"alias":"a","mimeType":"m"})", "ok"},
        {R"([["inline","AAAA"],"a","m"])", "ok"},
        {R"({"alias":"a","mimeType":"m"})", "missing field `source`"},
        {R"({"source":{"kind":"file","path":"/p"},"mimeType":"m"})", "missing field `alias`"},
        {R"({"source":{"kind":"url","path":"/p"},"alias":"a","mimeType":"m"})",
         "unknown variant `url`, expected `file` or `inline`"},
        {R"({"source":{"kind":"inline"},"alias":"a","mimeType":"m"})", "missing field `data`"},
        {R"({"source":{"path":"/p"},"alias":"a","mimeType":"m"})", "missing field `kind`"},
        {R"({"source":{"kind":"file","path":"/p"},"alias":1,"mimeType":"m"})",
         "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        auto decoded = record::decode<ImageAttachment>(Json::parse(c.input));
        EXPECT_EQ(decoded ? std::string("ok") : decoded.error().message, c.outcome) << c.input;
    }
}

}  // namespace
