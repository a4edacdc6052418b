/*
 * Checks the exact text JsonWriter appends to the caller's string, first for commas across nested
 * and empty arrays and objects, then for how the chosen JsonTextStyle changes what string()
 * writes.
 */
#include "driver/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillwork {
namespace {

TEST(JsonWriter, CommasSeparateItemsAtEveryDepthAndNothingElse) {
  std::string out;
  JsonWriter json(out, JsonTextStyle{});
  json.beginObject();
  json.key("empty").array(std::vector<int>{}, [&](int) {});
  json.key("numbers").array(std::vector<int>{1, 2, 3}, [&](int n) { json.number(uint64_t(n)); });
  json.key("nested").beginArray();
  json.beginObject().key("a").boolean(true).key("b").boolean(false).endObject();
  json.beginArray().endArray();
  json.beginObject().endObject();
  json.endArray();
  json.key("text").string("a\"b\\c\n").key("raw").raw("1.5").key("plain").plainString("VS");
  json.endObject();
  EXPECT_EQ(out,
            "{\"empty\":[],\"numbers\":[1,2,3],\"nested\":[{\"a\":true,\"b\":false},[],{}],"
            "\"text\":\"a\\\"b\\\\c\\u000a\",\"raw\":1.5,\"plain\":\"VS\"}");
}

TEST(JsonWriter, StringsFollowTheWritersStyle) {
  std::string blanked;
  JsonWriter(blanked, JsonTextStyle{.blankControlBytes = true}).string("a\tb<c>");
  EXPECT_EQ(blanked, "\"a b<c>\"");
  std::string page;
  JsonWriter(page, JsonTextStyle{.escapeMarkup = true}).string("a\tb<c>&");
  EXPECT_EQ(page, "\"a\\u0009b\\u003cc\\u003e\\u0026\"");
}

}  // namespace
}  // namespace quillwork
