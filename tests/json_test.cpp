#include <gtest/gtest.h>

#include "base/json.h"

namespace {

struct stringCase {
  std::string in;
  std::string out;
};

TEST(Json, EscapesStrings) {
  const stringCase cases[] = {
      {"plain", "\"plain\""},
      {"<b>", "\"\\u003cb\\u003e\""},
      {"a & b", "\"a \\u0026 b\""},
      {"q\"uote\\", "\"q\\\"uote\\\\\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x7f", "\"\x7f\""},
      {"Şarkı — ♫", "\"Şarkı — ♫\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", "\"\\u2028|\\u2029\""},
      {"a\xff"
       "b",
       "\"a\\ufffdb\""},
      {"\xc3", "\"\\ufffd\""},                                   // truncated sequence
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                        // overlong: one per byte
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // surrogate
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
      {"\xf0\x9f\x8e\xb5", "\"\xf0\x9f\x8e\xb5\""},              // four-byte character kept
  };
  for (const auto& c : cases) {
    std::string out;
    json::appendString(out, c.in);
    EXPECT_EQ(out, c.out) << "input: " << c.in;
  }
}

TEST(Json, WritesShortestNumbers) {
  // Exponent notation starts at 1e21 and below 1e-6; between those, plain digits are written.
  const std::pair<double, std::string> cases[] = {
      {245, "245"},
      {245.5, "245.5"},
      {0, "0"},
      {-3, "-3"},
      {215.6, "215.6"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-7, "1e-7"},
      {0.000001, "0.000001"},
      {123456789.125, "123456789.125"},
      {1.5e300, "1.5e+300"},
  };
  for (const auto& [v, text] : cases) {
    std::string out;
    json::appendNumber(out, v);
    EXPECT_EQ(out, text) << v;
  }
}

TEST(Json, WriterKeepsMemberOrderAndEndsWithNewline) {
  // Members stay in the order written, commas go between elements, and finish appends one newline.
  json::writer w;
  w.beginObject()
      .key("z")
      .value(true)
      .key("a")
      .beginArray()
      .value("x")
      .value(std::int64_t{-7})
      .null()
      .endArray()
      .key("m")
      .beginObject()
      .endObject()
      .endObject();
  EXPECT_EQ(std::move(w).finish(), "{\"z\":true,\"a\":[\"x\",-7,null],\"m\":{}}\n");
}

TEST(Json, RawValuesTakeTheirPlaceInTheList) {
  json::writer w;
  // raw text goes in verbatim but still gets its comma like any other value.
  w.beginArray().raw("\"a\"").value("b").raw("{}").endArray();
  EXPECT_EQ(std::move(w).finish(), "[\"a\",\"b\",{}]\n");
}

}  // namespace
