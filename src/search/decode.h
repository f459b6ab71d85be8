#pragma once
// The lines of yt-dlp's flat search listing, one JSON object each, decoded into hits.
#include <memory>
#include <string>
#include <string_view>

// One hit as yt-dlp's flat listing prints it; members it does not name are ignored.
struct searchEntry {
  std::string Title;
  std::string Track;
  std::string Artist;
  std::string URL;
  std::string Web;
  std::string ID;
  std::string Uploader;
  double Duration = 0;
  bool Live = false;
  std::string LiveStatus;
};

// Decodes output lines, each holding exactly one JSON object (white space around it allowed).
// Member names match exactly or, when no member matches exactly, regardless of letter case.
// Invalid UTF-8 and surrogate escapes that pair with nothing read as U+FFFD. decode() is false,
// with `e` unspecified, when the line is no such object or a known member has a value of the
// wrong kind. One decoder keeps its buffers from line to line; it serves one thread.
class entryDecoder {
 public:
  entryDecoder();
  ~entryDecoder();
  entryDecoder(const entryDecoder&) = delete;
  entryDecoder& operator=(const entryDecoder&) = delete;

  bool decode(std::string_view line, searchEntry& e);

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};

// One line with a decoder of its own; where lines come in numbers, keep an entryDecoder.
bool decodeEntry(std::string_view line, searchEntry& e);
