#pragma once
// The search route: one yt-dlp search per source, each output line decoded, filtered, keyed and
// merged with the hits already found, answered as a ranked JSON list.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/http.h"
#include "search/decode.h"

// One search result as the front end receives it.
struct musicItem {
  std::string Title;
  std::string URL;
  std::string Artist;
  double Duration = 0;
  std::string Key;
  std::int64_t Score = 0;
  std::string Source;
};

// The hits of one request so far, in the order their keys first appeared, one per key.
class resultList {
 public:
  // Keeps `item` unless its key is known; a known key's item is replaced in place, and only by a
  // strictly higher score.
  void add(musicItem item);
  // The items, best score first; equal scores keep their order of first appearance.
  std::vector<musicItem> ranked() &&;
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }

 private:
  std::vector<musicItem> items_;
  std::unordered_map<std::string, std::size_t> index_;
};

// What one search asks for, shared by the lines of every source.
struct searchQuery {
  std::string q;   // trimmed, not normalised
  std::string qn;  // norm(q)
  bool strict = true;
};

// Reads one source's output as it arrives: each complete line is decoded, filtered, keyed and
// merged at once, so little is left to do when the tool ends. A line longer than `maxLine` bytes
// is skipped whole, without being held: no hit is that long, and one runaway line must not take
// the program's memory.
class hitReader {
 public:
  static constexpr std::size_t defaultMaxLine = 1 << 20;

  // The decoder, the query and the list must outlive the reader.
  hitReader(entryDecoder& decoder, std::string source, const searchQuery& query, resultList& list,
            std::size_t maxLine = defaultMaxLine);
  // Takes the next bytes of the output, cut anywhere.
  void feed(std::string_view bytes);
  // The output has ended: what follows the last line feed is a line too.
  void finish();

 private:
  void line(std::string_view text);
  void keep(std::string_view part);

  entryDecoder& decoder_;
  std::string source_;
  const searchQuery& query_;
  resultList& list_;
  std::size_t maxLine_;
  std::string pending_;    // the unfinished line
  bool skipping_ = false;  // the unfinished line is too long: dropped up to its line feed
};

// Turns every line of one source's whole output into a hit and adds those the filter accepts.
void collectHits(std::string_view output, const std::string& source, const searchQuery& query,
                 resultList& list);

// The answer body: a compact JSON array of the items and one newline; "[]" when empty.
std::string encodeItems(const std::vector<musicItem>& items);

// Limits of one search. Tests shrink them; the program uses the defaults.
struct searchLimits {
  std::chrono::milliseconds perSource{75'000};  // from just before the source's process starts
  std::size_t maxQueryBytes = 400;
  // A source printing more is killed and counts as failed; its hits until then still count.
  std::size_t maxOutput = 16 << 20;
  std::size_t maxLine = hitReader::defaultMaxLine;
};

// The handler of the search route.
void search(const http::request& req, http::response& res, const searchLimits& limits = {});
