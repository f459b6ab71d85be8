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
    placement p{url->get<std::string>(), digest->get<std::string>()};
    if (!isDigest(p.sha256)) return {};
    out.emplace(name, std::move(p));
  }
  return out;
}

error writeRecord(const std::string& dir, const placements& record) {
  json doc = json::object();
  for (const auto& [name, p] : record) doc[name] = {{"url", p.url}, {"sha256", p.sha256}};
  // Names and addresses are the build's own ASCII, but a bad byte must not throw here.
  const std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";

  const std::string dest = paths::join(dir, recordName);
  const std::string tmp = dest + ".tmp";
  auto out = plat::file::create(tmp);
  if (out.err) return out.err;
  error e = out.value.write(text.data(), text.size());
  // Unlike a download, a record cut short by a failed close would only be discovered later.
  if (error closed = out.value.close(); !e) e = closed;
  if (e) {
    plat::removeFile(tmp);
    return e;
  }
  return plat::renameOver(tmp, dest);
}

result<std::string> fileDigest(const std::string& path) {
  plat::sha256 h;
  result<std::string> r;
  r.err = plat::readFile(path, [&h](const char* p, std::size_t n) { h.update(p, n); });
  if (!r.err) r.value = h.hex();
  return r;
}
