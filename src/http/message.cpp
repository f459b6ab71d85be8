// The request and the answer apart from the network: the answer's headers and bodies, and the
// parts of a request target.
#include <algorithm>
#include <cctype>

#include "base/ascii.h"
#include "http/http.h"

namespace http {

// Names match without regard to case, since equal length plus endsWithNoCase compares the whole
// name. The first match takes the new value.
void response::setHeader(std::string name, std::string value) {
  for (auto& [k, v] : headers)
    if (k.size() == name.size() && ascii::endsWithNoCase(k, name)) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::move(name), std::move(value));
}

void response::error(int code, std::string_view message) {
  status = code;
  setHeader("Content-Type", "text/plain; charset=utf-8");
  setHeader("X-Content-Type-Options", "nosniff");
  body.assign(message);
  body += '\n';
}

// Headers are left as they are, so one set earlier, such as by error(), still applies.
void response::text(std::string_view b) {
  status = 200;
  body.assign(b);
}

void splitTarget(std::string_view target, std::string& path, std::string& query) {
  std::string absolutePath;
  if (!target.empty() && target.front() != '/') {
    const std::size_t colon = target.find("://");
    const auto schemeChar = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '+' || c == '-' || c == '.';
    };
    const std::string_view scheme = target.substr(0, colon);
    if (colon != std::string_view::npos && colon > 0 &&
        std::isalpha(static_cast<unsigned char>(scheme.front())) &&
        std::all_of(scheme.begin(), scheme.end(), schemeChar)) {
      const std::string_view rest = target.substr(colon + 3);
      const std::size_t end = rest.find_first_of("/?");
      absolutePath = end == std::string_view::npos ? std::string() : std::string(rest.substr(end));
      if (absolutePath.empty() || absolutePath.front() == '?') absolutePath.insert(0, "/");
      // absolutePath outlives this block, so `target` still views live storage.
      target = absolutePath;
    }
  }
  const std::size_t q = target.find('?');
  path = std::string(target.substr(0, q));
  query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
}

}  // namespace http
