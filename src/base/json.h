#pragma once
// Compact JSON writing with the escaping our answers use: "<", ">" and "&" as \u escapes (safe
// to embed in HTML), U+2028 and U+2029 escaped, each invalid UTF-8 byte as \ufffd, and numbers in
// the shortest form that reads back to the same value. Callers write members in the order they
// want them; the writer adds commas and nothing else.
#include <cstdint>
#include <string>
#include <string_view>

namespace json {

void appendString(std::string& out, std::string_view s);
// The length of the longest prefix of `s` that ends at a character boundary and whose escaped
// form (quotes not counted) takes at most `limit` bytes.
std::size_t fittingPrefix(std::string_view s, std::size_t limit);
void appendNumber(std::string& out, double v);

class writer {
 public:
  writer& beginObject();
  writer& endObject();
  writer& beginArray();
  writer& endArray();
  writer& key(std::string_view k);
  writer& value(std::string_view s);
  writer& value(const char* s) { return value(std::string_view(s)); }
  writer& value(double v);
  writer& value(std::int64_t v);
  writer& value(bool b);
  writer& null();
  // A value already in JSON form, written as it is.
  writer& raw(std::string_view json);
  // Room for this many bytes of text, so that a long answer is not moved as it grows.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  // The text written so far, followed by the one newline every answer ends with.
  std::string finish() &&;
  const std::string& text() const { return out_; }

 private:
  void separate();
  std::string out_;
  bool needComma_ = false;
};

}  // namespace json
