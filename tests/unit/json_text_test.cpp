#include "lib/json_text.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonText, QuotesLikeTheWireFormAsks) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain /path", R"("plain /path")"},
      {"quote\" back\\slash", R"("quote\" back\\slash")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
      {"设备", R"("\u8bbe\u5907")"},
      {"\xc3\xa9", R"("\u00e9")"},
      {"\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},  // beyond the BMP: its UTF-16 pair
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\xff"
       "a\xe8\xae",
       R"("\ufffda\ufffd\ufffd")"},  // not UTF-8: replaced, never copied
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_text::quote(c.input), c.expected) << c.input;
  }
}

TEST(JsonText, DumpsOneLineWithPythonSeparatorsInStoredOrder) {
  nlohmann::ordered_json value;
  value["z"] = 1;
  value["a"] = "x";
  value["args"] = {{"code", 0}, {"reason", "好"}, {"flag", true}, {"none", nullptr}};
  value["list"] = nlohmann::ordered_json::array({1, "two", 2.5});
  value["empty"] = nlohmann::ordered_json::object();
  value["nothing"] = nlohmann::ordered_json::array();
  EXPECT_EQ(json_text::dump(value),
            R"({"z": 1, "a": "x", "args": {"code": 0, "reason": "\u597d", "flag": true, )"
            R"("none": null}, "list": [1, "two", 2.5], "empty": {}, "nothing": []})");
}

TEST(JsonText, KeysAreEscapedToo) {
  nlohmann::ordered_json value;
  value["名"] = "v";
  EXPECT_EQ(json_text::dump(value), R"({"\u540d": "v"})");
}

}  // namespace
