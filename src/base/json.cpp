#include "base/json.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "base/hex.h"
#include "base/utf8.h"

namespace json {
namespace {

void appendEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex::digit(code >> shift);
}

}  // namespace

namespace {

// Appends the escaped form of the character at `i` and returns how many bytes of `s` it took.
std::size_t appendChar(std::string& out, std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<':
      case '>':
      case '&': appendEscape(out, c); break;
      default:
        if (c < 0x20) {
          appendEscape(out, c);
        } else {
          out += char(c);
        }
    }
    return 1;
  }
  const utf8::rune r = utf8::decode(s, i);
  if (r.cp == utf8::invalid) {
    out += "\\ufffd";
  } else if (r.cp == 0x2028 || r.cp == 0x2029) {
    appendEscape(out, r.cp);
  } else {
    out.append(s.substr(i, r.size));
  }
  return r.size;
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) i += appendChar(out, s, i);
  out += '"';
}

std::size_t fittingPrefix(std::string_view s, std::size_t limit) {
  std::string scratch;
  std::size_t taken = 0, written = 0;
  while (taken < s.size()) {
    scratch.clear();
    const std::size_t size = appendChar(scratch, s, taken);
    if (written + scratch.size() > limit) break;
    written += scratch.size();
    taken += size;
  }
  return taken;
}

void appendNumber(std::string& out, double v) {
  // JSON has no NaN or infinity; callers never pass them, and 0 keeps the output valid if one
  // slips through.
  if (!std::isfinite(v)) v = 0;
  char buf[64];
  const double a = std::fabs(v);
  // Plain decimal notation for ordinary magnitudes, exponent form for the very small and large,
  // each with the fewest digits that read back to the same double.
  const auto fmt = (a != 0 && (a < 1e-6 || a >= 1e21)) ? std::chars_format::scientific
                                                       : std::chars_format::fixed;
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, fmt);
  std::string_view text(buf, ec == std::errc{} ? end - buf : 0);
  if (fmt == std::chars_format::scientific) {
    // Drop the zero padding of a one-digit exponent ("1e-07" becomes "1e-7").
    const std::size_t e = text.find('e');
    if (e != std::string_view::npos && e + 3 < text.size() && text[e + 2] == '0') {
      out.append(text.substr(0, e + 2));
      out.append(text.substr(e + 3));
      return;
    }
  }
  out.append(text);
}

void writer::separate() {
  if (needComma_) out_ += ',';
  needComma_ = false;
}

writer& writer::beginObject() {
  separate();
  out_ += '{';
  return *this;
}

writer& writer::endObject() {
  out_ += '}';
  needComma_ = true;
  return *this;
}

writer& writer::beginArray() {
  separate();
  out_ += '[';
  return *this;
}

writer& writer::endArray() {
  out_ += ']';
  needComma_ = true;
  return *this;
}

writer& writer::key(std::string_view k) {
  separate();
  appendString(out_, k);
  out_ += ':';
  return *this;
}

writer& writer::value(std::string_view s) {
  separate();
  appendString(out_, s);
  needComma_ = true;
  return *this;
}

writer& writer::value(double v) {
  separate();
  appendNumber(out_, v);
  needComma_ = true;
  return *this;
}

writer& writer::value(std::int64_t v) {
  separate();
  out_ += std::to_string(v);
  needComma_ = true;
  return *this;
}

writer& writer::value(bool b) {
  separate();
  out_ += b ? "true" : "false";
  needComma_ = true;
  return *this;
}

writer& writer::null() {
  separate();
  out_ += "null";
  needComma_ = true;
  return *this;
}

writer& writer::raw(std::string_view json) {
  separate();
  out_ += json;
  needComma_ = true;
  return *this;
}

std::string writer::finish() && {
  out_ += '\n';
  return std::move(out_);
}

}  // namespace json
