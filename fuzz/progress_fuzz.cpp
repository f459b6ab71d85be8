// The download worker's reading of a tool's output: lines split in any pieces the pipe delivers,
// and what each line does to its row. A row always holds a known status and a progress that is
// "—", "100%" or a token of the line that ends in "%", and speed, time and wait, when known,
// are finite and not negative.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "check.h"
#include "queue/lines.h"
#include "queue/output.h"
#include "queue/worker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes pick the size of the pipe's reads and the line limit.
  const std::size_t piece = data[0] % 64 + 1;
  const std::size_t limit = data[1] % 128 + 1;
  const std::string_view out(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::size_t at = 0;
  lineReader reader(
      [&](char* buf, std::size_t len) {
        const std::size_t n = std::min({len, piece, out.size() - at});
        std::memcpy(buf, out.data() + at, n);
        at += n;
        return static_cast<long>(n);
      },
      limit);

  static const std::set<std::string> statuses = {rowStatus::downloading, rowStatus::archived,
                                                 rowStatus::converting};
  track row{"t", rowStatus::downloading, noProgress};
  std::string joined;
  for (std::string_view line; reader.next(line);) {
    FUZZ_CHECK(line.find('\n') == std::string_view::npos && line.size() <= limit);
    joined.append(line);
    joined += '\n';
    const std::string before = row.Progress;
    followOutput(row, line);
    FUZZ_CHECK(statuses.count(row.Status) == 1);
    for (const auto& v : {row.Detail.Speed, row.Detail.Eta, row.Detail.Wait})
      FUZZ_CHECK(!v || (std::isfinite(*v) && *v >= 0));
    FUZZ_CHECK(row.Progress == before || row.Progress == noProgress ||
               (row.Progress.back() == '%' && line.find(row.Progress) != std::string_view::npos));
  }
  // Unless a line was too long, the lines are the output again, each without its "\n" and one
  // "\r" before it; a last piece without "\n" is a line too.
  if (!reader.tooLong()) {
    std::string expected;
    for (std::size_t b = 0; b < out.size();) {
      const std::size_t e = std::min(out.find('\n', b), out.size());
      std::string_view line = out.substr(b, e - b);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      expected.append(line);
      expected += '\n';
      b = e + 1;
    }
    FUZZ_CHECK(joined == expected);
  }
  return 0;
}
