/*
 * Reads form fields from a request: URL-encoded pairs from a body or the query string, and the
 * named non-file fields of a multipart body. A Content-Type value is split into a lower-cased
 * media type and its raw parameter text, which param() scans for one name only when asked.
 * formValue parses afresh on each call and tries the sources in a fixed order, taking the first
 * match. Each parser yields pairs in their order and skips what does not decode.
 */
#include <optional>

#include "http/http.h"
#include "base/ascii.h"
#include "base/hex.h"

namespace http {
namespace {

// HTTP's optional white space around header values and parameters.
std::string_view trimOws(std::string_view s) { return ascii::trim(s, " \t"); }

// The media type of a Content-Type value, lower-cased, and one of its parameters.
struct mediaType {
  std::string type;
  // A view into the text given to parseMediaType, so a mediaType must not outlive that text.
  std::string_view params;

  // Only the parameter's name is lowered, so `name` must be given in lower case. One pair of
  // surrounding quotes is stripped: with params ` Boundary="ab"`, param("boundary") gives ab.
  std::optional<std::string> param(std::string_view name) const {
    std::string_view rest = params;
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      std::string_view item = trimOws(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      const std::size_t eq = item.find('=');
      if (eq == std::string_view::npos || ascii::lower(trimOws(item.substr(0, eq))) != name)
        continue;
      std::string_view v = trimOws(item.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
    return std::nullopt;
  }
};

// The type is everything before the first ';'. For example, "Multipart/Form-Data; boundary=x"
// gives the type multipart/form-data and the params " boundary=x". A value with no ';' leaves
// params empty.
mediaType parseMediaType(std::string_view value) {
  const std::size_t semi = value.find(';');
  mediaType m;
  m.type = ascii::lower(trimOws(value.substr(0, semi)));
  if (semi != std::string_view::npos) m.params = value.substr(semi + 1);
  return m;
}

std::optional<std::string> firstValue(const std::vector<std::pair<std::string, std::string>>& kv,
                                      std::string_view key) {
  for (const auto& [k, v] : kv)
    if (k == key) return v;
  return std::nullopt;
}

}  // namespace

// `out` is cleared first, so after a failure it holds a partial decoding. A '%' needs two more
// bytes: "a%4" fails, while "a%41" gives "aA".
bool unescape(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= in.size()) return false;
      const int hi = hex::value(in[i + 1]), lo = hex::value(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      // Any byte can result, NUL and bytes that are not UTF-8 included; nothing checks them.
      out += static_cast<char>(hi << 4 | lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

// Empty pairs, as from "&&", are skipped. A pair without '=' gives its key with an empty value:
// "a&b=1" gives (a, "") and (b, "1").
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    std::string key, value;
    if (!unescape(pair.substr(0, eq), key)) continue;
    if (eq != std::string_view::npos && !unescape(pair.substr(eq + 1), value)) continue;
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

// Parts are found by searching, not line by line: each lies between a delimiter line and the next
// "\r\n--boundary". A part whose delimiter line has no line break, or that has no later delimiter,
// ends the parsing.
std::vector<std::pair<std::string, std::string>> parseMultipart(std::string_view body,
                                                                std::string_view boundary) {
  std::vector<std::pair<std::string, std::string>> out;
  if (boundary.empty()) return out;
  const std::string delim = "--" + std::string(boundary);
  std::size_t pos = body.find(delim);
  while (pos != std::string_view::npos) {
    pos += delim.size();
    if (body.substr(pos, 2) == "--") break;  // closing delimiter
    // The part starts after the delimiter line and ends before "\r\n" + the next delimiter.
    const std::size_t lineEnd = body.find("\r\n", pos);
    if (lineEnd == std::string_view::npos) break;
    // Searched from the delimiter line's own line break, which may be the start of the next
    // delimiter: then the part is empty.
    const std::size_t next = body.find("\r\n" + delim, lineEnd);
    if (next == std::string_view::npos) break;
    // Points at the next delimiter's "--", which the loop's first step skips over.
    pos = next + 2;
    if (next < lineEnd + 2) continue;
    std::string_view part = body.substr(lineEnd + 2, next - lineEnd - 2);

    const std::size_t headEnd = part.find("\r\n\r\n");
    std::string_view head, content;
    // A part starting with a blank line has no header lines, so it gets no name and adds nothing.
    if (part.substr(0, 2) == "\r\n") {
      content = part.substr(2);
    } else if (headEnd != std::string_view::npos) {
      head = part.substr(0, headEnd);
      content = part.substr(headEnd + 4);
    } else {
      continue;
    }
    std::optional<std::string> name, filename;
    while (!head.empty()) {
      const std::size_t crlf = head.find("\r\n");
      std::string_view line = head.substr(0, crlf);
      head = crlf == std::string_view::npos ? std::string_view{} : head.substr(crlf + 2);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      // A later Content-Disposition line replaces the name and filename of an earlier one.
      if (ascii::lower(trimOws(line.substr(0, colon))) != "content-disposition") continue;
      mediaType disposition = parseMediaType(line.substr(colon + 1));
      if (disposition.type != "form-data") continue;
      name = disposition.param("name");
      filename = disposition.param("filename");
    }
    // File uploads are not form values.
    if (name && !filename) out.emplace_back(*name, std::string(content));
  }
  return out;
}

// Every call parses the body and query again. A Content-Type without a boundary gives "", for
// which parseMultipart returns no fields.
std::string request::formValue(std::string_view key, std::size_t bodyLimit) const {
  const mediaType ct = parseMediaType(contentType);
  const bool bodyUsable = !bodyDropped && body.size() <= bodyLimit;
  if (bodyUsable && ct.type == "application/x-www-form-urlencoded")
    if (auto v = firstValue(parseQuery(body), key)) return *v;
  if (auto v = firstValue(parseQuery(query), key)) return *v;
  if (bodyUsable && ct.type == "multipart/form-data")
    if (auto v = firstValue(parseMultipart(body, ct.param("boundary").value_or("")), key))
      return *v;
  return "";
}

}  // namespace http
