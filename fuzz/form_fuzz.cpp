// Form decoding: URL-encoded pairs and multipart fields from arbitrary bytes. Whatever decodes
// must survive encoding and decoding again unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/http.h"
#include "check.h"

namespace {

std::string percentEncoded(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  const auto pairs = http::parseQuery(in);
  std::string again;
  for (const auto& [k, v] : pairs) {
    if (!again.empty()) again += '&';
    again += percentEncoded(k) + "=" + percentEncoded(v);
  }
  FUZZ_CHECK(http::parseQuery(again) == pairs);

  // The first line names the multipart boundary, the rest is the body.
  const std::size_t nl = in.find('\n');
  const std::string_view boundary = in.substr(0, nl);
  const std::string_view body =
      nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
  const auto fields = http::parseMultipart(body, boundary);
  // A part ends at the first delimiter after it begins: no value holds one, nor can the values
  // together be longer than the body they were cut from.
  const std::string delimiter = "\r\n--" + std::string(boundary);
  std::size_t total = 0;
  for (const auto& [name, value] : fields) {
    FUZZ_CHECK(value.find(delimiter) == std::string::npos);
    total += name.size() + value.size();
  }
  FUZZ_CHECK(total <= body.size());

  // Every content type reads without fault; a dropped body leaves only the query string.
  const http::request queryOnly{.query = std::string(in)};
  const std::string quoted = "multipart/form-data; boundary=\"" + std::string(boundary) + "\"";
  for (const std::string& type : {std::string("application/x-www-form-urlencoded"), quoted}) {
    http::request req{.query = std::string(in), .contentType = type, .body = std::string(body)};
    req.formValue("permit");
    req.bodyDropped = true;
    FUZZ_CHECK(req.formValue("permit") == queryOnly.formValue("permit"));
  }
  return 0;
}
