# The libraries the program links, found the same way for the native and the cross build.
if(WIN32)
  # One self-contained executable: take static archives only, never a DLL's import library
  # (zlib from libz-mingw-w64-dev comes as both).
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
find_path(NLOHMANN_JSON_INCLUDE nlohmann/json.hpp REQUIRED)

add_library(zelvorine_deps INTERFACE)
target_include_directories(zelvorine_deps INTERFACE ${Boost_INCLUDE_DIRS} ${NLOHMANN_JSON_INCLUDE})
target_link_libraries(zelvorine_deps INTERFACE
  PkgConfig::RE2 PkgConfig::UTF8PROC PkgConfig::LIBZIP PkgConfig::SIMDJSON Threads::Threads)

if(WIN32)
  target_link_libraries(zelvorine_deps INTERFACE ws2_32 mswsock winhttp bcrypt crypt32)
  # Windows 7 API level (handle lists for child processes); no min/max macros from windows.h.
  target_compile_definitions(zelvorine_deps INTERFACE _WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX
    WIN32_LEAN_AND_MEAN)
else()
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
  find_package(OpenSSL REQUIRED)
  target_link_libraries(zelvorine_deps INTERFACE PkgConfig::CURL OpenSSL::Crypto)

  set(CURSES_NEED_WIDE TRUE)
  find_package(Curses REQUIRED)
  add_library(zelvorine_window_deps INTERFACE)
  target_include_directories(zelvorine_window_deps INTERFACE ${CURSES_INCLUDE_DIRS} ${NLOHMANN_JSON_INCLUDE})
  target_link_libraries(zelvorine_window_deps INTERFACE ${CURSES_LIBRARIES} PkgConfig::CURL Threads::Threads)
endif()
