// Lines of yt-dlp's flat YouTube listing for the search tests.
#include <nlohmann/json.hpp>
#include <string>

#include "support/support.h"

namespace testing_support {

using json = nlohmann::ordered_json;

// One hit as yt-dlp's flat YouTube listing prints it, with the many members we ignore; `fields`
// overrides or adds members, and a member set to the text "<absent>" is left out.
std::string ytLine(const nlohmann::ordered_json& fields) {
  // The id is read first so that every URL member below uses it. A non-string id makes value()
  // throw, and an id of "<absent>" ends up in those URLs even though the id member itself is
  // erased.
  const std::string id = fields.value("id", std::string("dQw4w9WgXcQ"));
  // ordered_json keeps members in the order written here, so the dump follows this layout, and
  // nullptr members print as null.
  json hit = {
      {"_type", "url"},
      {"ie_key", "Youtube"},
      {"id", id},
      {"url", "https://www.youtube.com/watch?v=" + id},
      {"title", "Başlık"},
      {"description", nullptr},
      {"duration", 200},
      {"channel_id", "UC0123456789abcdefghijkl"},
      {"channel", "Kanal"},
      {"channel_url", "https://www.youtube.com/channel/UC0123456789abcdefghijkl"},
      {"uploader", "Kanal"},
      {"uploader_id", "@kanal"},
      {"uploader_url", "https://www.youtube.com/@kanal"},
      {"thumbnails",
       json::array(
           {{{"url", "https://i.ytimg.com/vi/" + id +
                         "/hqdefault.jpg?sqp=-oaymwE1CKgBEF5IVfKriqkDKAgBFQAAiEIYAXABwAEG8AEB-AH-"
                         "CYAC0AWKAgwIABABGGUgZShlMA8=&rs=AOn4CLA"},
             {"height", 94},
             {"width", 168}},
            {{"url", "https://i.ytimg.com/vi/" + id +
                         "/hqdefault.jpg?sqp=-oaymwEiCNACELwBSFXyq4qpAxQIARUAAIhCGAFwAcABBvABAfgB_"
                         "gk=&rs=AOn4CLB"},
             {"height", 188},
             {"width", 336}}})},
      {"timestamp", nullptr},
      {"release_timestamp", nullptr},
      {"availability", nullptr},
      {"view_count", 1234567},
      {"live_status", nullptr},
      {"channel_is_verified", nullptr},
      {"__x_forwarded_for_ip", nullptr},
      {"webpage_url", "https://www.youtube.com/watch?v=" + id},
      {"original_url", "https://www.youtube.com/watch?v=" + id},
      {"webpage_url_basename", "watch"},
      {"webpage_url_domain", "youtube.com"},
      {"extractor", "youtube"},
      {"extractor_key", "Youtube"},
      {"playlist_count", 60},
      {"playlist", "arama"},
      {"playlist_id", "arama"},
      {"playlist_title", nullptr},
      {"playlist_uploader", nullptr},
      {"playlist_uploader_id", nullptr},
      {"n_entries", 60},
      {"playlist_index", 1},
      {"__last_playlist_index", 60},
      {"playlist_autonumber", 1},
      {"epoch", 1765800000},
      {"duration_string", "3:20"},
      {"release_year", nullptr},
      {"_version",
       {{"version", "2025.01.01"},
        {"current_git_head", nullptr},
        {"release_git_head", "0123456789abcdef0123456789abcdef01234567"},
        {"repository", "yt-dlp/yt-dlp"}}},
  };
  // Setting an existing key replaces its value where it stands, while a new key is added at the
  // end. Erasing a key that is not there does nothing. For example, {"duration": "<absent>"} drops
  // duration and {"title": "X"} replaces the title.
  for (const auto& [k, v] : fields.items()) {
    if (v.is_string() && v.get<std::string>() == "<absent>") {
      hit.erase(k);
    } else {
      hit[k] = v;
    }
  }
  // The default dump is compact and leaves non-ASCII text such as "Başlık" as raw UTF-8. The
  // trailing newline lets several hits be joined into one listing.
  return hit.dump() + "\n";
}

}  // namespace testing_support
