#pragma once
// Words the service writes and the front ends read back: a queue row's status and the log line
// that ends a batch. One copy, so that the service and the terminal cannot drift apart.

// Row status words.
namespace rowStatus {
inline constexpr const char* waiting = "Bekliyor";
inline constexpr const char* downloading = "İndiriliyor";
inline constexpr const char* archived = "Arşivde mevcut";
inline constexpr const char* converting = "Dönüştürülüyor";
inline constexpr const char* done = "Tamamlandı";
inline constexpr const char* failed = "Hata";
inline constexpr const char* stopped = "Durduruldu";
inline constexpr const char* cancelled = "İptal edildi";
}  // namespace rowStatus

// A row's progress before anything is known of it: U+2014.
inline constexpr const char* noProgress = "—";

// The last log line of every batch.
inline constexpr const char* queueEndLine = "Kuyruk sona erdi.";
