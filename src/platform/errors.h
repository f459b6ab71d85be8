#pragma once
// The wording of system failures. The common ones a user can meet (a full disk, a missing file, a
// refused access, exhausted resources) read in Turkish, with the system's own text after them in
// parentheses for the technical details; every other reason keeps the system's text alone.
#include <string>
#include <string_view>

namespace plat {

// The text of a failure code: errno on POSIX, a Win32 error code on Windows.
std::string reasonText(int code);

namespace reasons {

inline constexpr std::string_view diskFull = "Diskte yer kalmadı";
inline constexpr std::string_view quotaFull = "Disk kotası doldu";
inline constexpr std::string_view busy = "Sistem kaynakları yetersiz; biraz sonra yeniden deneyin";
inline constexpr std::string_view denied = "Erişim izni yok";
inline constexpr std::string_view missing = "Dosya ya da klasör bulunamadı";
inline constexpr std::string_view readOnly = "Disk yalnızca okunabilir";
inline constexpr std::string_view tooManyOpen = "Açık dosya sayısı sınırda";
inline constexpr std::string_view notAFolder = "Yolun bir parçası klasör değil";
inline constexpr std::string_view inUse = "Dosya başka bir program tarafından kullanılıyor";

// "<Turkish> (<the system's own text>)".
inline std::string withOwn(std::string_view turkish, const std::string& own) {
  return std::string(turkish) + " (" + own + ")";
}

}  // namespace reasons
}  // namespace plat
