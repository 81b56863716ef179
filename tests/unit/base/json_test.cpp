/*
 * Checks JSON output and input. On the writing side, JsonQuote and JsonNumber format single values
 * and JsonWriter builds whole documents through chained calls, ended by Finish. On the reading
 * side, json::Parse checks the syntax and json::ReadObject then fills bound fields and checks
 * their types, so a text can pass the first step and fail the second.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include "base/json_reader.h"

namespace vuzel {
namespace {

TEST(JsonWriter, EscapesLikeTheProgramRules) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"line\nsep\xE2\x80\xA8para\xE2\x80\xA9", R"("line\nsep\u2028para\u2029")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"tab\t\x01\b\f\\", R"("tab\t\u0001\b\f\\")"},
      {"bad\xFFutf8", R"("bad\ufffdutf8")"},
      {"日本語", "\"日本語\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonQuote(c.in), c.want) << c.in;
}

// A negative exponent has no leading zero here: 1e-7, not 1e-07.
TEST(JsonWriter, NumbersInShortestForm) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {{1.0, "1"}, {0.5, "0.5"}, {2.2, "2.2"}, {1e21, "1e+21"}, {1e-7, "1e-7"},
               {123456789.0, "123456789"}, {0, "0"}, {-1.5, "-1.5"}};
  for (const auto& c : cases) EXPECT_EQ(JsonNumber(c.in), c.want) << c.in;
}

TEST(JsonWriter, CompactAndIndentedLayouts) {
  JsonWriter compact;
  compact.BeginObject().Member("a", 1).Key("b").BeginArray().EndArray().Key("c").BeginObject()
      .EndObject().EndObject();
  EXPECT_EQ(std::move(compact).Finish(), "{\"a\":1,\"b\":[],\"c\":{}}\n");

  JsonWriter indented(2);
  // Raw text is laid out again to match its surroundings: the compact input comes out indented at
  // its depth. Empty arrays and objects stay on one line.
  indented.BeginObject().Member("port", 13180).Key("root_dirs").StringArray({"/a", "/b"})
      .Key("raw").Raw(R"({"x":[1,2],"y":{}})").EndObject();
  EXPECT_EQ(std::move(indented).Finish(),
            "{\n  \"port\": 13180,\n  \"root_dirs\": [\n    \"/a\",\n    \"/b\"\n  ],\n"
            "  \"raw\": {\n    \"x\": [\n      1,\n      2\n    ],\n    \"y\": {}\n  }\n}\n");
}

struct Sample {
  std::string name;
  int64_t port = 0;
  bool flag = false;
  double gamma = 0;
  std::vector<std::string> list;
};

// Bind ties each key to a field of s, so s must outlive the call.
Status ReadSample(const json::Value& v, Sample& s) {
  return json::ReadObject(v, "Sample", {{"name", json::Bind(s.name)},
                                        {"port", json::Bind(s.port)},
                                        {"flag", json::Bind(s.flag)},
                                        {"gamma", json::Bind(s.gamma)},
                                        {"list", json::Bind(s.list)}});
}

TEST(JsonReader, CaseInsensitiveKeysUnknownIgnoredNullLeavesEmpty) {
  // NAME and name match the same field, and the later one wins. The whole number 2 is accepted for
  // a double.
  auto v = json::Parse(R"({"NAME":"x","Port":8080,"extra":{"deep":[1]},"flag":null,
                           "gamma":2,"LIST":["a","b"],"name":"last"})");
  ASSERT_TRUE(v.ok());
  Sample s;
  ASSERT_TRUE(ReadSample(*v, s).ok());
  EXPECT_EQ(s.name, "last");
  EXPECT_EQ(s.port, 8080);
  EXPECT_FALSE(s.flag);
  EXPECT_EQ(s.gamma, 2.0);
  EXPECT_EQ(s.list, (std::vector<std::string>{"a", "b"}));
}

TEST(JsonReader, WrongTypesAndBrokenTextAreErrors) {
  // Valid JSON with a wrong type, so Parse must succeed and only ReadSample may fail. Nothing is
  // converted: "80" is no integer, and neither is 1.5.
  const char* bad[] = {R"({"port":"80"})", R"({"port":1.5})", R"({"name":5})",
                       R"({"flag":"true"})", R"({"list":"a"})", R"({"list":[1]})", R"([1])"};
  for (const char* text : bad) {
    auto v = json::Parse(text);
    ASSERT_TRUE(v.ok()) << text;
    Sample s;
    Status st = ReadSample(*v, s);
    EXPECT_FALSE(st.ok()) << text;
  }
  for (const char* text : {"{", "{\"a\":1} x", "", "{'a':1}", "{\"a\":1,}"}) {
    EXPECT_FALSE(json::Parse(text).ok()) << text;
  }
}

}  // namespace
}  // namespace vuzel
