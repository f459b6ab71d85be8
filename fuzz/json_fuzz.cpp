// The JSON writer, read back by nlohmann/json: any texts and numbers, nested in any way, give a
// document that parses to the same values (invalid UTF-8 as U+FFFD, numbers exactly).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/utf8.h"
#include "check.h"

namespace {

// What the writer promises a text reads back as.
std::string repaired(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const utf8::rune r = utf8::decode(s, i);
    if (r.cp == utf8::invalid) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

// Reads values from the fuzzer's bytes, writes them and builds the document they must give.
struct builder {
  std::string_view in;
  json::writer w;

  bool more() const { return !in.empty(); }
  std::uint8_t byte() {
    const std::uint8_t b = static_cast<std::uint8_t>(in[0]);
    in.remove_prefix(1);
    return b;
  }
  std::string_view text() {
    const std::size_t n = more() ? std::min<std::size_t>(byte(), in.size()) : 0;
    const std::string_view t = in.substr(0, n);
    in.remove_prefix(n);
    return t;
  }

  nlohmann::json value(int depth) {
    const std::uint8_t op = more() ? byte() % 7 : 0;
    switch (op) {
      case 0: {
        const std::string_view t = text();
        w.value(t);
        return repaired(t);
      }
      case 1: {
        double d = 0;
        if (in.size() >= sizeof d) {
          std::memcpy(&d, in.data(), sizeof d);
          in.remove_prefix(sizeof d);
        }
        w.value(d);
        return std::isfinite(d) ? d : 0.0;
      }
      case 2: {
        std::int64_t v = 0;
        if (in.size() >= sizeof v) {
          std::memcpy(&v, in.data(), sizeof v);
          in.remove_prefix(sizeof v);
        }
        w.value(v);
        return v;
      }
      case 3: {
        const bool b = more() && byte() & 1;
        w.value(b);
        return b;
      }
      case 4: w.null(); return nullptr;
      case 5: {
        w.beginArray();
        nlohmann::json a = nlohmann::json::array();
        for (int n = more() ? byte() % 8 : 0; n > 0 && depth < 16; --n)
          a.push_back(value(depth + 1));
        w.endArray();
        return a;
      }
      default: {
        w.beginObject();
        nlohmann::json o = nlohmann::json::object();
        for (int n = more() ? byte() % 8 : 0; n > 0 && depth < 16; --n) {
          const std::string_view k = text();
          w.key(k);
          // Of repeated keys, the reader keeps the last.
          o[repaired(k)] = value(depth + 1);
        }
        w.endObject();
        return o;
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  builder b{std::string_view(reinterpret_cast<const char*>(data), size), {}};
  const nlohmann::json expected = b.value(0);
  const std::string text = std::move(b.w).finish();
  FUZZ_CHECK(!text.empty() && text.back() == '\n');
  FUZZ_CHECK(text.find_first_of("<>&") == std::string::npos);
  const nlohmann::json got = nlohmann::json::parse(text, nullptr, false);
  FUZZ_CHECK(!got.is_discarded());
  FUZZ_CHECK(got == expected);
  return 0;
}
