/*
 * Pins down the patch dialect applied to Json trees, with the operations add, replace, append and
 * remove, and the pointer helpers that go with it. A case parses a document, patches it in place
 * and compares the dumped result. An operation that cannot be applied leaves the document
 * unchanged and does not stop the ones after it.
 */
#include "transcript/patch.hpp"

#include <gtest/gtest.h>

namespace qarv::transcript::patch {
namespace {

Json j(const char* text) { return Json::parse(text); }

TEST(JsonPatch, AppliesOperations) {
    // All three texts are JSON. Where after equals before, the operations are expected to have no
    // effect.
    struct Case {
        const char* name;
        const char* before;
        const char* ops;
        const char* after;
    };
    // Some results worth tracing: on [1,2,3] the index "+2" is read as 2 and overwrites the 3,
    // while index 3 is refused, so add does not lengthen an array. The key in "/a~01" becomes
    // "a~1"; undoing ~0 before ~1 would first give "a~1" and then "a/". Append picks its starting
    // value from what it adds: text begins with an empty string, anything else with an array.
    const Case cases[] = {
        {"append text", R"({"state":{"outputText":"12"}})",
         R"([{"op":"append","path":"/state/outputText","value":"abc"}])", R"({"state":{"outputText":"12abc"}})"},
        {"append to a missing member starts from empty text", R"({"state":{}})",
         R"([{"op":"append","path":"/state/outputText","value":"abc"}])", R"({"state":{"outputText":"abc"}})"},
        {"append to null starts an array for non-text", R"({"a":null})",
         R"([{"op":"append","path":"/a","value":1}])", R"({"a":[1]})"},
        {"append pushes onto an array", R"({"c":[1]})", R"([{"op":"append","path":"/c","value":{"x":2}}])",
         R"({"c":[1,{"x":2}]})"},
        {"append of a number to text does nothing", R"({"t":"x"})", R"([{"op":"append","path":"/t","value":3}])",
         R"({"t":"x"})"},
        {"append below a missing parent creates nothing", R"({})",
         R"([{"op":"append","path":"/state/outputText","value":"abc"}])", R"({})"},
        {"replace below a missing parent creates nothing", R"({"id":1})",
         R"([{"op":"replace","path":"/state/status","value":"done"}])", R"({"id":1})"},
        {"add creates the final member", R"({"state":{}})", R"([{"op":"add","path":"/state/status","value":"x"}])",
         R"({"state":{"status":"x"}})"},
        {"add past the end of an array fails", R"({"content":[1,2,3]})",
         R"([{"op":"add","path":"/content/3","value":9}])", R"({"content":[1,2,3]})"},
        {"add at an index overwrites", R"({"content":[1,2,3]})", R"([{"op":"add","path":"/content/+2","value":9}])",
         R"({"content":[1,2,9]})"},
        {"bad indexes fail", R"({"c":[1]})",
         R"([{"op":"add","path":"/c/-","value":9},{"op":"add","path":"/c/+","value":9},
             {"op":"add","path":"/c/0x","value":9},{"op":"add","path":"/c/99999999999999999999","value":9}])",
         R"({"c":[1]})"},
        {"escapes: ~1 is replaced before ~0", R"({"a/b":1,"a~1":2})",
         R"([{"op":"replace","path":"/a~1b","value":10},{"op":"replace","path":"/a~01","value":20}])",
         R"({"a/b":10,"a~1":20})"},
        {"leading slashes fold", R"({"a":{"b":1}})", R"([{"op":"replace","path":"///a/b","value":2}])",
         R"({"a":{"b":2}})"},
        {"an empty path replaces the root", R"({"a":1})", R"([{"op":"replace","path":"","value":[true]}])",
         R"([true])"},
        {"a missing value counts as null", R"({"a":1})", R"([{"op":"add","path":"/a"}])", R"({"a":null})"},
        {"remove moves the last member into the gap", R"({"detail":{"input":1,"x":2,"y":3}})",
         R"([{"op":"remove","path":"/detail/input"}])", R"({"detail":{"y":3,"x":2}})"},
        {"remove of the last member", R"({"a":1,"b":2})", R"([{"op":"remove","path":"b"}])", R"({"a":1})"},
        {"remove of an array element changes nothing", R"({"content":[1,2]})",
         R"([{"op":"remove","path":"/content/0"}])", R"({"content":[1,2]})"},
        {"unknown ops and non-objects are skipped; the rest still run", R"({"a":1})",
         R"(["add",{"op":"move","path":"/a"},{"op":1,"path":"/a"},{"op":"replace","path":"/a","value":2}])",
         R"({"a":2})"},
        {"a path through a scalar fails", R"({"a":"text"})", R"([{"op":"add","path":"/a/b","value":1}])",
         R"({"a":"text"})"},
        {"not an array of operations", R"({"a":1})", R"({"op":"add","path":"/a","value":2})", R"({"a":1})"},
    };
    for (const auto& c : cases) {
        Json target = j(c.before);
        apply_json_patch(target, j(c.ops));
        // Both sides are parsed and dumped, so spacing in the case texts does not matter but key
        // order does. Removing "input" from input, x, y must leave y before x.
        EXPECT_EQ(target.dump(), j(c.after).dump()) << c.name;
    }
}

TEST(JsonPatch, AppendedTextAndPointers) {
    Json ops = j(R"([{"op":"append","path":"/state/outputText","value":"ab"},
                     {"op":"append","path":"//state/outputText","value":"no"},
                     {"op":"append","path":"/state/outputText","value":5},
                     {"op":"replace","path":"/state/outputText","value":"no"},
                     {"op":"append","path":"/state/outputText","value":"c"}])");
    // Only "ab" and "c" count. The number and the replace are passed over, and so is the path with
    // two slashes: here the path is compared as written, although applying a patch folds leading
    // slashes.
    EXPECT_EQ(appended_text(ops, "/state/outputText"), "abc");
    Json doc = j(R"({"a":[{"b":7}]})");
    ASSERT_NE(pointer_mut(doc, "/a/0/b"), nullptr);
    EXPECT_EQ(*pointer_mut(doc, "/a/0/b"), 7);
    // Index 1 is one past the end of the array, and a missing parent is no error either: both
    // lookups give a null pointer.
    EXPECT_EQ(pointer_mut(doc, "/a/1"), nullptr);
    EXPECT_EQ(pointer_mut(doc, "/missing/x"), nullptr);
    EXPECT_EQ(doc.dump(), R"({"a":[{"b":7}]})");  // lookups create nothing
    // A lone slash has one segment, which is empty, while the empty pointer has none and therefore
    // names the root, as in the case that replaces the whole document.
    EXPECT_EQ(split_pointer("/"), std::vector<std::string>{""});
    EXPECT_TRUE(split_pointer("").empty());
}

}  // namespace
}  // namespace qarv::transcript::patch
