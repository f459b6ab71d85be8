# The libraries the program links, found the same way for the native and the cross build.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_path(NLOHMANN_JSON_INCLUDE nlohmann/json.hpp REQUIRED)

add_library(zelvorine_deps INTERFACE)
target_include_directories(zelvorine_deps INTERFACE ${Boost_INCLUDE_DIRS} ${NLOHMANN_JSON_INCLUDE})
target_link_libraries(zelvorine_deps INTERFACE
  PkgConfig::RE2 PkgConfig::UTF8PROC PkgConfig::LIBZIP Threads::Threads)

if(WIN32)
  target_link_libraries(zelvorine_deps INTERFACE ws2_32 mswsock winhttp bcrypt)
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
