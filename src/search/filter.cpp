#include "search/filter.h"

#include <string>

#include "base/utf8.h"
#include "search/text.h"

namespace {

constexpr double minDuration = 60;  // shorter clips are never music worth listing
constexpr double maxStrictDuration = 900;
constexpr double bonusFrom = 120, bonusTo = 420;  // the usual length of a song
constexpr std::int64_t wordScore = 10, lengthBonus = 5, officialBonus = 3;

// Whether `word` is one whole word of `padded`, a row of words with a space at each end.
bool hasWord(std::string_view padded, std::string_view word) {
  for (std::size_t at = padded.find(word); at != std::string_view::npos;
       at = padded.find(word, at + 1)) {
    if (padded[at - 1] == ' ' && padded[at + word.size()] == ' ') return true;
  }
  return false;
}

}  // namespace

filterResult filterMusic(std::string_view title, std::string_view artist, std::string_view query,
                         bool strict, double duration) {
  // Written so that a NaN, which no JSON number gives but a caller might, is rejected too.
  if (!(duration >= minDuration)) return {};
  if (utf8::trimSpace(title).empty()) return {};

  std::string joined;
  joined.reserve(title.size() + 1 + artist.size());
  joined.append(title).append(" ").append(artist);
  // Spaces at both ends turn "is a whole word of the hit" into one substring test.
  std::string hit = " ";
  hit.append(norm(joined)).append(" ");

  const std::string words = norm(query);
  std::int64_t score = 0;
  for (std::size_t b = 0; b < words.size();) {
    std::size_t e = words.find(' ', b);
    if (e == std::string::npos) e = words.size();
    if (hasWord(hit, std::string_view(words).substr(b, e - b))) {
      score += wordScore;
    } else if (strict) {
      return {};
    }
    b = e + 1;
  }
  if (score == 0) return {};

  if (strict && (isJunk(title) || duration > maxStrictDuration)) return {};
  if (duration >= bonusFrom && duration <= bonusTo) score += lengthBonus;
  if (simpleLower(title).find("official") != std::string::npos) score += officialBonus;
  return {true, score};
}
