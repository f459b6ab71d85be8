#pragma once
// Splits a child's output into lines without ever holding more than a bounded amount of it.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

// Reads from `Source` (callable as long(char* buf, std::size_t len): bytes read, 0 at the end,
// -1 on an error) and hands out one line at a time. A line ends at "\n"; the "\n" and one "\r"
// before it are dropped. A last piece without "\n" is a line too. The buffer starts small and
// grows by doubling, but never beyond `maxSize`: a line that does not fit ends the reading, so
// one runaway line cannot take the memory of the whole program.
template <class Source>
class lineReader {
 public:
  static constexpr std::size_t initialSize = 4096;
  static constexpr std::size_t defaultMaxSize = 1 << 20;

  explicit lineReader(Source source, std::size_t maxSize = defaultMaxSize)
      : source_(std::move(source)), maxSize_(maxSize), buf_(std::min(initialSize, maxSize)) {}

  // The next line, valid until the following call; false once reading has ended.
  bool next(std::string_view& line) {
    for (;;) {
      const char* from = buf_.data() + start_ + scanned_;
      if (const void* nl = std::memchr(from, '\n', end_ - start_ - scanned_)) {
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data());
        line = cut(start_, at);
        start_ = at + 1;
        scanned_ = 0;
        return true;
      }
      scanned_ = end_ - start_;
      if (ended_) {
        if (tooLong_ || end_ == start_) return false;
        line = cut(start_, end_);
        start_ = end_ = scanned_ = 0;
        return true;
      }
      if (start_ == end_) start_ = end_ = scanned_ = 0;  // all handed out: read from the front
      if (end_ == buf_.size() && !makeRoom()) {
        ended_ = tooLong_ = true;
        return false;
      }
      const long n = source_(buf_.data() + end_, buf_.size() - end_);
      if (n <= 0) {
        ended_ = true;
        continue;
      }
      end_ += static_cast<std::size_t>(n);
    }
  }

  // Whether reading ended at a line longer than the limit.
  bool tooLong() const { return tooLong_; }
  std::size_t capacity() const { return buf_.size(); }

 private:
  std::string_view cut(std::size_t from, std::size_t to) const {
    if (to > from && buf_[to - 1] == '\r') --to;
    return {buf_.data() + from, to - from};
  }

  // Moves the unfinished line to the front, or grows the buffer when it already starts there.
  bool makeRoom() {
    if (start_ > 0) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
      return true;
    }
    if (buf_.size() >= maxSize_) return false;
    buf_.resize(std::min(buf_.size() * 2, maxSize_));
    return true;
  }

  Source source_;
  std::size_t maxSize_;
  std::vector<char> buf_;
  std::size_t start_ = 0;    // first byte of the unfinished line
  std::size_t end_ = 0;      // end of the bytes read
  std::size_t scanned_ = 0;  // bytes after start_ already known to hold no "\n"
  bool ended_ = false;
  bool tooLong_ = false;
};
