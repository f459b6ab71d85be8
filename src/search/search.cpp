#include "search/search.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/ascii.h"
#include "base/json.h"
#include "base/utf8.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "search/filter.h"
#include "search/text.h"
#include "product/locator.h"

namespace {

// YouTube's watch page up to and including its video key; a hit's id completes the address.
constexpr std::string_view watchPagePrefix = "https://www.youtube.com/watch?v=";

// The duplicate key of a hit. The query's own words in front of or behind the key say nothing
// about which piece it is ("Grup Örnek - Yağmur Sonrası" for the query "Grup Örnek").
std::string hitKey(const searchEntry& e, const std::string& qn) {
  const std::string& name = e.Track.empty() ? e.Title : e.Track;
  std::string key = musicKey(name, e.Artist);
  if (key.size() > qn.size() && key.starts_with(qn) && key[qn.size()] == ' ')
    key = std::string(ascii::trim(std::string_view(key).substr(qn.size()), " "));
  if (key.size() > qn.size() && key.compare(key.size() - qn.size(), qn.size(), qn) == 0 &&
      key[key.size() - qn.size() - 1] == ' ')
    key = std::string(ascii::trim(std::string_view(key).substr(0, key.size() - qn.size()), " "));
  if (key.empty()) key = norm(name);
  return key;
}

void collectLine(entryDecoder& decoder, std::string_view line, const std::string& source,
                 const searchQuery& query, resultList& list) {
  searchEntry e;
  if (!decoder.decode(line, e)) return;
  if (e.Live || e.LiveStatus == "is_live" || e.LiveStatus == "is_upcoming") return;

  std::string& shownArtist = e.Artist.empty() ? e.Uploader : e.Artist;
  const filterResult f = filterMusic(e.Title, shownArtist, query.q, query.strict, e.Duration);
  if (!f.accepted) return;

  std::string address = e.Web.empty() ? e.URL : e.Web;
  // Flat YouTube listings may give a bare id or a relative address; the watch page always works.
  if (source != "SoundCloud" && !address.starts_with("https://"))
    address = std::string(watchPagePrefix) + e.ID;
  if (!address.starts_with("https://")) return;

  musicItem item;
  item.Key = hitKey(e, query.qn);
  item.Title = std::move(e.Title);
  item.URL = std::move(address);
  item.Artist = std::move(shownArtist);
  item.Duration = e.Duration;
  item.Score = f.score;
  item.Source = source;
  list.add(std::move(item));
}

}  // namespace

void resultList::add(musicItem item) {
  const auto [it, inserted] = index_.try_emplace(item.Key, items_.size());
  if (inserted) {
    items_.push_back(std::move(item));
  } else if (item.Score > items_[it->second].Score) {
    items_[it->second] = std::move(item);
  }
}

std::vector<musicItem> resultList::ranked() && {
  std::stable_sort(items_.begin(), items_.end(),
                   [](const musicItem& a, const musicItem& b) { return a.Score > b.Score; });
  index_.clear();
  return std::move(items_);
}

hitReader::hitReader(entryDecoder& decoder, std::string source, const searchQuery& query,
                     resultList& list, std::size_t maxLine)
    : decoder_(decoder),
      source_(std::move(source)),
      query_(query),
      list_(list),
      maxLine_(maxLine) {}

void hitReader::feed(std::string_view bytes) {
  for (;;) {
    const std::size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) return keep(bytes);
    if (pending_.empty() && !skipping_) {
      line(bytes.substr(0, nl));  // whole in this piece: no copy
    } else {
      keep(bytes.substr(0, nl));
      if (!skipping_) line(pending_);
      pending_.clear();
      skipping_ = false;
    }
    bytes.remove_prefix(nl + 1);
  }
}

void hitReader::finish() {
  if (!skipping_) line(pending_);
  pending_.clear();
  skipping_ = false;
}

void hitReader::line(std::string_view text) {
  if (text.size() > maxLine_) return;
  collectLine(decoder_, text, source_, query_, list_);
}

void hitReader::keep(std::string_view part) {
  if (skipping_) return;
  if (pending_.size() + part.size() > maxLine_) {
    skipping_ = true;
    std::string().swap(pending_);
    return;
  }
  pending_.append(part);
}

void collectHits(std::string_view output, const std::string& source, const searchQuery& query,
                 resultList& list) {
  entryDecoder decoder;
  hitReader reader(decoder, source, query, list);
  reader.feed(output);
  reader.finish();
}

std::string encodeItems(const std::vector<musicItem>& items) {
  json::writer w;
  w.beginArray();
  for (const musicItem& m : items) {
    w.beginObject()
        .key("title")
        .value(m.Title)
        .key("url")
        .value(m.URL)
        .key("artist")
        .value(m.Artist)
        .key("duration")
        .value(m.Duration)
        .key("key")
        .value(m.Key)
        .key("score")
        .value(m.Score)
        .key("source")
        .value(m.Source)
        .endObject();
  }
  w.endArray();
  return std::move(w).finish();
}

void search(const http::request& req, http::response& res, const searchLimits& limits) {
  if (req.method != "POST") return res.error(405, "POST");

  const std::string rawQuery = req.formValue("q");
  const std::string_view q = utf8::trimSpace(rawQuery);
  if (q.empty() || q.size() > limits.maxQueryBytes) return res.error(400, "Arama metni geçersiz");

  const std::string ytdlp = tool("yt-dlp");
  if (ytdlp.empty()) return res.error(400, "Önce motorları hazırlayın");

  const searchQuery query{std::string(q), norm(q), req.formValue("strict") != "no"};
  const std::string choice = req.formValue("source");
  const std::vector<std::string> sources = choice == "Her ikisi"
                                               ? std::vector<std::string>{"YouTube", "SoundCloud"}
                                               : std::vector<std::string>{choice};

  std::optional<plat::socketHandle> client;
  if (req.socket >= 0) client = req.socket;

  entryDecoder decoder;  // one parser for every line of every source
  resultList list;
  std::size_t failed = 0;
  for (const std::string& source : sources) {
    const char* prefix = source == "SoundCloud" ? "scsearch60:" : "ytsearch60:";
    const std::vector<std::string> args = {"--ignore-config",
                                           "--flat-playlist",
                                           "--dump-json",
                                           "--skip-download",
                                           "--socket-timeout",
                                           "15",
                                           "--",
                                           prefix + query.q};
    // Lines are decoded while the tool runs, so the answer is ready as soon as the last one ends.
    hitReader reader(decoder, source, query, list, limits.maxLine);
    // The limit counts from just before the start; a client that has left stops the run too, and
    // keeps a later source from starting at all.
    const auto deadline = std::chrono::steady_clock::now() + limits.perSource;
    const plat::collected run =
        plat::runCollected(ytdlp, args,
                           {.deadline = deadline,
                            .watch = client,
                            .sink = [&](std::string_view bytes) { reader.feed(bytes); },
                            .maxOutput = limits.maxOutput,
                            .pathVar = toolSearchPath()});
    // Hits printed before a failure, a kill or the output cap are as good as any.
    reader.finish();
    if (run.startFailed || run.killed || run.status.failed) ++failed;
  }

  if (list.empty() && failed == sources.size())
    return res.error(502, "Arama başarısız: kaynak bağlantısını kontrol edin.");
  res.setHeader("Content-Type", "application/json; charset=utf-8");
  res.text(encodeItems(std::move(list).ranked()));
}
