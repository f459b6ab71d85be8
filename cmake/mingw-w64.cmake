# Cross toolchain for the Windows x64 build: Debian's mingw-w64 compilers with POSIX threads
# (std::thread and std::mutex need them), everything linked statically so the executable needs
# nothing but the DLLs every Windows installation has.
#
# ZELVORINE_WIN_DEPS names the prefix that scripts/windows-deps.sh built (RE2, utf8proc, libzip,
# simdjson, GoogleTest, and links to the header-only Boost and nlohmann/json).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZELVORINE_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELVORINE_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELVORINE_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELVORINE_TRIPLET}-windres)
set(CMAKE_AR ${ZELVORINE_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZELVORINE_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# Try-compiles and sub-builds see the variable too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZELVORINE_WIN_DEPS)
if(NOT ZELVORINE_WIN_DEPS AND DEFINED ENV{ZELVORINE_WIN_DEPS})
  set(ZELVORINE_WIN_DEPS $ENV{ZELVORINE_WIN_DEPS})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${ZELVORINE_TRIPLET})
if(ZELVORINE_WIN_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ZELVORINE_WIN_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${ZELVORINE_WIN_DEPS})
  # pkg-config must see only the cross-built libraries, never the host's.
  set(ENV{PKG_CONFIG_LIBDIR} ${ZELVORINE_WIN_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: no libstdc++/libgcc/libwinpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Large translation units (Beast, RE2) exceed the default COFF section count.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj")

# Tests run the cross-compiled programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
