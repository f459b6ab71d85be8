#pragma once
// The download worker: one yt-dlp run per URL, one after the other, its output turned into
// log lines and the status and progress of the URL's queue row.
#include <string>
#include <string_view>
#include <vector>

#include "product/vocabulary.h"
#include "queue/output.h"
#include "state/state.h"

// Logged when the tool writes a line longer than the worker reads (1 MiB): its output is no
// longer read, so a tool that goes on writing fails with a broken pipe.
inline constexpr const char* overLongLine =
    "yt-dlp'nin bir çıktı satırı 1 MiB sınırını aştı; bu indirmenin çıktısı artık okunmuyor.";
inline constexpr const char* notContainedLine =
    "Uyarı: yt-dlp kendi iş nesnesine alınamadı; durdurulursa yalnızca yt-dlp'nin kendisi "
    "sonlandırılır, başlattığı süreçler sürebilir.";

// The arguments of one yt-dlp download run (the program path not included). The archive file
// and the FFmpeg folder follow the platform's path rules; the target folder is passed as given.
std::vector<std::string> downloadArgs(const std::string& dir, const std::string& format,
                                      const std::string& ffmpegPath, const std::string& quality,
                                      const std::string& url);

// Runs the batch: the URLs in order, each with yt-dlp, into `dir`. Reports through the log and
// the rows of `st` (row i belongs to URL i); clears `running` on every way out.
void downloadQueue(sharedState& st, std::vector<std::string> urls, std::string dir,
                   std::string format, std::string ffmpegPath, std::string quality,
                   std::string ytdlpPath);
