// `norm` and `musicKey` on arbitrary bytes: the normal form is valid UTF-8, a row of lowercase
// words with single spaces, and normalising it again keeps its words where they are (only the
// table's letters that lower-casing made, such as "î", may still fold).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "check.h"
#include "search/text.h"

namespace {

// Valid UTF-8 without a leading space or two spaces in a row.
bool wordRow(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const utf8::rune r = utf8::decode(s, i);
    if (r.cp == utf8::invalid) return false;
    i += r.size;
  }
  return (s.empty() || s.front() != ' ') && s.find("  ") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  compilePatterns();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  const std::string n = norm(in);
  FUZZ_CHECK(wordRow(n));
  FUZZ_CHECK(n.empty() || n.back() != ' ');
  FUZZ_CHECK(simpleLower(n) == n);
  const std::string again = norm(n);
  FUZZ_CHECK(std::count(again.begin(), again.end(), ' ') == std::count(n.begin(), n.end(), ' '));

  // A name and an artist, split at the first NUL byte.
  const std::size_t cut = in.find('\0');
  const std::string_view name = in.substr(0, cut);
  const std::string_view artist =
      cut == std::string_view::npos ? std::string_view{} : in.substr(cut + 1);
  const std::string key = musicKey(name, artist);
  // An artist before an empty name keeps the one space that joins them.
  FUZZ_CHECK(wordRow(key));
  isJunk(in);
  return 0;
}
