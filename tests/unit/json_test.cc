/*
 * Holds the JSON writer and parser to exact bytes: dumped text is compared with literal strings,
 * so a change in key order, spacing, number format or escaping fails here. The streaming writer is
 * compared with json_dumps instead, and thus leans on the literal tests before it. The closing
 * tests cover input that json_loads must refuse, including the nesting limit.
 */
#include "util/json.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Json, IndentedFormMatchesTheStandardLayout) {
  Json doc = {{"b", 1}, {"a", Json::array({0.0, 1.0, 0.35, 1e-06, 1.5e16})}, {"e", Json::object()},
              {"l", Json::array()}, {"n", nullptr}, {"t", true}};
  EXPECT_EQ(json_dumps(doc, pretty_json()),
            "{\n"
            "  \"b\": 1,\n"
            "  \"a\": [\n"
            "    0.0,\n"
            "    1.0,\n"
            "    0.35,\n"
            "    1e-06,\n"
            "    1.5e+16\n"
            "  ],\n"
            "  \"e\": {},\n"
            "  \"l\": [],\n"
            "  \"n\": null,\n"
            "  \"t\": true\n"
            "}");
}

TEST(Json, UnindentedFormUsesCommaSpace) {
  Json doc = {{"x", Json::array({1, "two"})}, {"y", {{"z", -3}}}};
  EXPECT_EQ(json_dumps(doc), R"({"x": [1, "two"], "y": {"z": -3}})");
}

TEST(Json, EnsureAsciiEscapesAndOffKeepsCharacters) {
  Json doc = {{"名", "café 😀"}};
  // The emoji lies above U+FFFF, so it takes the surrogate pair d83d de00, while the other
  // non-ASCII characters need one escape each.
  EXPECT_EQ(json_dumps(doc), R"({"\u540d": "caf\u00e9 \ud83d\ude00"})");
  EXPECT_EQ(json_dumps(doc, {std::nullopt, false}), "{\"名\": \"café 😀\"}");
}

TEST(Json, ControlCharactersAndInvalidUtf8) {
  EXPECT_EQ(json_dumps(Json("a\"\\\n\t\x01\x7f")), R"("a\"\\\n\t\u0001\u007f")");
  EXPECT_EQ(json_dumps(Json("\x7f"), {std::nullopt, false}), "\"\x7f\"");
  // Invalid UTF-8 cannot come from a parsed document, but can from file names: it becomes U+FFFD.
  std::string out;
  // The literal is split so that b is not read as a further hex digit. The bytes are a, ff, b, e2,
  // 82; each bad byte gets its own U+FFFD, so the cut-off sequence e2 82 gives two.
  append_json_string(out, std::string("a\xff" "b\xe2\x82", 5), false);
  EXPECT_EQ(out, "\"a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd\"");
}

TEST(Json, WriterStreamsTheSameBytesAsDumps) {
  Json doc = {{"files", {{"a.py", {{"mtime", 1.5}, {"symbols", Json::array({{{"id", "a"}}})}}}}}, {"v", 7}};
  for (const JsonOptions& options : {JsonOptions{}, pretty_json(), JsonOptions{0, true}}) {
    std::string streamed;
    JsonWriter w(streamed, options);
    w.begin_object();
    w.key("files");
    w.begin_object();
    w.key("a.py");
    w.begin_object();
    w.key("mtime"), w.value(1.5);
    w.key("symbols"), w.begin_array(), w.begin_object(), w.key("id"), w.value("a"), w.end_object(), w.end_array();
    w.end_object();
    w.end_object();
    w.key("v"), w.value(7);
    w.end_object();
    EXPECT_EQ(streamed, json_dumps(doc, options));
  }
}

TEST(Json, LoadsRoundTripAndRejectsGarbage) {
  Json doc = json_loads(R"({"z": 1, "a": [1.0, 0.25, "x"]})");
  EXPECT_EQ(doc.begin().key(), "z");  // insertion order kept
  EXPECT_EQ(json_dumps(doc), R"({"z": 1, "a": [1.0, 0.25, "x"]})");
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "\xff"}) EXPECT_THROW(json_loads(bad), JsonParseError) << bad;
}

TEST(Json, DeepNestingIsRefusedNotAStackOverflow) {
  // The brackets balance, so depth is the only ground for refusing this text.
  std::string deep = "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + ", \"b\": 1}";
  EXPECT_THROW(json_loads(deep), JsonParseError);
  std::string fine = std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']');
  EXPECT_NO_THROW(json_loads(fine));
  EXPECT_NO_THROW(json_loads("{\"s\": \"[[[[\\\"[[[\"}"));  // brackets inside strings do not count
  // A caller may set a lower limit: exactly that many levels still parse.
  EXPECT_NO_THROW(json_loads("{\"a\": [{}]}", 3));
  // Object, array, object, array: the empty inner array is the fourth level against a limit of 3.
  EXPECT_THROW(json_loads("{\"a\": [{\"b\": []}]}", 3), JsonParseError);
}

}  // namespace
}  // namespace korvane
