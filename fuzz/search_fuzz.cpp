// The search route's pipeline from a tool's output lines to the JSON answer: whatever a tool
// prints, the answer is a JSON array of complete items, one per key, best score first.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "check.h"
#include "search/search.h"
#include "search/text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  compilePatterns();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first line is the query (its first byte also picks the filter mode), the rest the output.
  const std::size_t nl = in.find('\n');
  const std::string_view q = in.substr(0, nl);
  const std::string_view output =
      nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
  const searchQuery query{std::string(q), norm(q), q.empty() || (q[0] & 1) == 0};

  resultList list;
  collectHits(output, "YouTube", query, list);
  const std::size_t count = list.size();
  const std::string answer = encodeItems(std::move(list).ranked());

  FUZZ_CHECK(!answer.empty() && answer.back() == '\n');
  const auto doc = nlohmann::json::parse(answer, nullptr, false);
  FUZZ_CHECK(doc.is_array() && doc.size() == count);
  std::set<std::string> keys;
  double lastScore = 0;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const auto& item = doc[i];
    FUZZ_CHECK(item.is_object() && item.size() == 7);
    for (const char* k : {"title", "url", "artist", "key", "source"})
      FUZZ_CHECK(item.contains(k) && item[k].is_string());
    FUZZ_CHECK(item["duration"].is_number() && item["score"].is_number_integer());
    FUZZ_CHECK(keys.insert(item["key"].get<std::string>()).second);
    const double score = item["score"].get<double>();
    FUZZ_CHECK(i == 0 || score <= lastScore);
    lastScore = score;
  }
  return 0;
}
