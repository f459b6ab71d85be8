#include "tools/record.h"

#include <nlohmann/json.hpp>

#include "platform/paths.h"
#include "platform/digest.h"
#include "platform/files.h"

namespace {

using json = nlohmann::json;

// The record is a few lines; anything much larger is not one of ours.
constexpr std::size_t maxRecordSize = 1 << 20;

bool isDigest(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

placements readRecord(const std::string& dir) {
  std::string text;
  const error e =
      plat::readFile(paths::join(dir, recordName), [&text](const char* p, std::size_t n) {
        if (text.size() <= maxRecordSize) text.append(p, n);
      });
  if (e || text.size() > maxRecordSize) return {};

  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return {};
  placements out;
  for (const auto& [name, entry] : doc.items()) {
    if (!entry.is_object()) return {};
    const auto url = entry.find("url");
    const auto digest = entry.find("sha256");
    if (url == entry.end() || !url->is_string() || digest == entry.end() || !digest->is_string())
      return {};
    placement p{url->get<std::string>(), digest->get<std::string>(), {}, {}};
    if (!isDigest(p.sha256)) return {};
    // Members a newer or older program may not write; where present they must be text.
    for (auto [key, member] :
         {std::pair{"archive", &p.archive}, std::pair{"checked", &p.checked}}) {
      const auto it = entry.find(key);
      if (it == entry.end()) continue;
      if (!it->is_string()) return {};
      *member = it->get<std::string>();
    }
    if (!p.archive.empty() && !isDigest(p.archive)) return {};
    out.emplace(name, std::move(p));
  }
  return out;
}

error writeRecord(const std::string& dir, const placements& record, fileOps& files) {
  json doc = json::object();
  for (const auto& [name, p] : record) {
    json entry = {{"url", p.url}, {"sha256", p.sha256}};
    if (!p.archive.empty()) entry["archive"] = p.archive;
    if (!p.checked.empty()) entry["checked"] = p.checked;
    doc[name] = std::move(entry);
  }
  // Names and addresses are the build's own ASCII, but a bad byte must not throw here.
  const std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";

  // Written whole, synced and renamed into place: a reader never sees half a record.
  return files.replaceFile(paths::join(dir, recordName), text);
}

result<std::string> fileDigest(const std::string& path) {
  plat::sha256 h;
  result<std::string> r;
  r.err = plat::readFile(path, [&h](const char* p, std::size_t n) { h.update(p, n); });
  if (!r.err) r.value = h.hex();
  return r;
}
