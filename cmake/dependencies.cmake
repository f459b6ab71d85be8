# The libraries the program links, found the same way for the native and the cross build. Each
# layer's library (CMakeLists.txt) links only the ones its own code calls.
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

add_library(zelvorine_boost INTERFACE)  # Beast and Asio: headers only
target_include_directories(zelvorine_boost SYSTEM INTERFACE ${Boost_INCLUDE_DIRS})
add_library(zelvorine_json INTERFACE)   # nlohmann/json: headers only
target_include_directories(zelvorine_json SYSTEM INTERFACE ${NLOHMANN_JSON_INCLUDE})

# What the platform layer calls: the system's own libraries.
add_library(zelvorine_os_deps INTERFACE)
target_link_libraries(zelvorine_os_deps INTERFACE Threads::Threads)
if(WIN32)
  target_link_libraries(zelvorine_os_deps INTERFACE ws2_32 mswsock winhttp bcrypt crypt32 user32)
  # Windows 7 API level (handle lists for child processes); no min/max macros from windows.h.
  target_compile_definitions(zelvorine_os_deps INTERFACE _WIN32_WINNT=0x0601 WINVER=0x0601
    NOMINMAX WIN32_LEAN_AND_MEAN)
else()
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
  find_package(OpenSSL REQUIRED)
  target_link_libraries(zelvorine_os_deps INTERFACE PkgConfig::CURL OpenSSL::Crypto)

  set(CURSES_NEED_WIDE TRUE)
  find_package(Curses REQUIRED)
  add_library(zelvorine_curses INTERFACE)
  target_include_directories(zelvorine_curses SYSTEM INTERFACE ${CURSES_INCLUDE_DIRS})
  target_link_libraries(zelvorine_curses INTERFACE ${CURSES_LIBRARIES})
endif()
