#!/usr/bin/env bash
# Builds the libraries the Windows executable links (RE2, utf8proc, libzip, simdjson, and
# GoogleTest for the tests) with Debian's mingw-w64 toolchain, from Debian's own source packages with Debian's
# patches applied. The result is a prefix cached outside the source tree and keyed by the
# package versions, so this runs once per version set. Prints the prefix on standard output;
# everything else goes to standard error.
#
#   scripts/windows-deps.sh            build if needed, print the prefix
#   scripts/windows-deps.sh --sources  only write the source entries apt needs for the build;
#                                      prints "stale" when an apt-get update must read them
#   ZELVORINE_WIN_DEPS_CACHE=<dir>     cache root (default /var/cache/zelvorine/win64-deps)
set -euo pipefail
exec 3>&1 1>&2
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${ZELVORINE_WIN_DEPS_CACHE:-/var/cache/zelvorine/win64-deps}
jobs=${JOBS:-2}
triplet=x86_64-w64-mingw32
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# ---- source entries ---------------------------------------------------------------------------
# apt-get source needs deb-src entries. They are derived from the machine's own deb entries
# (same mirrors, suites and components), so no host name is ever written down here.
srcList=/etc/apt/sources.list.d/zelvorine-deb-src.sources

writeSourceEntries() {
  local tmp
  tmp=$(mktemp)
  {
    echo "# Written by zelvorine scripts/windows-deps.sh: deb-src twins of the deb entries."
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] && [ "$f" != "$srcList" ] || continue
      # deb822: one stanza per blank-line-separated block; keep those whose Types has "deb"
      # and that are not disabled, and turn them into deb-src stanzas.
      awk '
        function flush() {
          if (n > 0 && isDeb && enabled) {
            for (i = 1; i <= n; i++) print lines[i]
            print ""
          }
          n = 0; isDeb = 0; enabled = 1
        }
        BEGIN { n = 0; isDeb = 0; enabled = 1 }
        /^[ \t]*$/ { flush(); next }
        /^#/ { next }
        /^Types:/ { if ($0 ~ /[ \t]deb([ \t]|$)/) isDeb = 1; lines[++n] = "Types: deb-src"; next }
        /^Enabled:[ \t]*no/ { enabled = 0 }
        { lines[++n] = $0 }
        END { flush() }
      ' "$f"
    done
    # One-line format: "deb [options] uri suite components..."
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -e "$f" ] || continue
      awk '$1 == "deb" {
        uri = ""; opts = ""; i = 2
        if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
        uri = $i; suite = $(i + 1); comps = ""
        for (j = i + 2; j <= NF; j++) comps = comps " " $j
        print "Types: deb-src"; print "URIs: " uri; print "Suites: " suite
        print "Components:" comps
        if (opts ~ /signed-by=/) { match(opts, /signed-by=[^] ]*/); print "Signed-By: " substr(opts, RSTART + 10, RLENGTH - 10) }
        print ""
      }' "$f"
    done
  } >"$tmp"
  "${sudo[@]}" install -m 0644 "$tmp" "$srcList"
  rm -f "$tmp"
}

sourceVersion() {  # package -> newest source version apt knows
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -V | tail -1
}

if [ "${1:-}" = --sources ]; then
  if [ ! -e "$srcList" ] || [ -z "$(sourceVersion re2)" ]; then
    writeSourceEntries
    echo stale >&3
  fi
  exit 0
fi
if [ ! -e "$srcList" ] || [ -z "$(sourceVersion re2)" ]; then
  writeSourceEntries
  "${sudo[@]}" apt-get update -qq
fi

re2Ver=$(sourceVersion re2)
utf8procVer=$(sourceVersion utf8proc)
libzipVer=$(sourceVersion libzip)
simdjsonVer=$(sourceVersion simdjson)
gtestVer=$(dpkg-query -W -f='${Version}' libgtest-dev 2>/dev/null || true)
for v in re2Ver utf8procVer libzipVer simdjsonVer; do
  [ -n "${!v}" ] || { echo "windows-deps: no source version for ${v%Ver}"; exit 1; }
done
[ -n "$gtestVer" ] || { echo "windows-deps: libgtest-dev is not installed"; exit 1; }

# Bump when this recipe changes what lands in the prefix, so a stale cache is not reused.
recipe=2
key="${re2Ver}-${utf8procVer}-${libzipVer}-${simdjsonVer}-gtest${gtestVer}-r${recipe}"
key=${key//[^A-Za-z0-9.+_-]/_}
prefix="$cache/$key"
if [ -e "$prefix/.complete" ]; then
  echo "$prefix" >&3
  exit 0
fi

# ---- build ------------------------------------------------------------------------------------
need=(dpkg-dev unicode-data python3 python3-six perl make cmake g++-mingw-w64-x86-64-posix mingw-w64-tools
  libz-mingw-w64-dev libgtest-dev)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

"${sudo[@]}" mkdir -p "$cache"
[ -w "$cache" ] || "${sudo[@]}" chown "$(id -u):$(id -g)" "$cache"
work=$(mktemp -d "$cache/.build-XXXXXX")
trap 'rm -rf "$work"' EXIT
stage="$work/prefix"
mkdir -p "$stage/include" "$stage/lib/pkgconfig"

toolchain="$here/cmake/mingw-w64.cmake"
crossCmake() {  # source dir, build dir, extra options...
  local src=$1 bld=$2
  shift 2
  cmake -S "$src" -B "$bld" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_CROSSCOMPILING_EMULATOR= "$@" >"$bld.log" 2>&1 || { tail -40 "$bld.log"; return 1; }
  cmake --build "$bld" -j "$jobs" >>"$bld.log" 2>&1 || { tail -40 "$bld.log"; return 1; }
  cmake --install "$bld" >>"$bld.log" 2>&1 || { tail -40 "$bld.log"; return 1; }
}

fetch() {  # package version -> prints the unpacked source folder (patches applied)
  local pkg=$1 ver=$2
  mkdir -p "$work/src"
  (cd "$work/src" && apt-get source -qq "$pkg=$ver" >&2)
  find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$pkg-*" | head -1
}

echo "windows-deps: building $key into $prefix"

# RE2. Debian's source package drops the generated tables (perl_groups.cc, unicode_casefold.cc,
# unicode_groups.cc); its build regenerates them with the upstream Makefile's REBUILD_TABLES rules,
# the Unicode ones from unicode-data's files (Debian's patch points unicode.py there). Same here.
re2Src=$(fetch re2 "$re2Ver")
make -C "$re2Src" -s REBUILD_TABLES=1 re2/perl_groups.cc re2/unicode_casefold.cc re2/unicode_groups.cc
crossCmake "$re2Src" "$work/re2-build" -DRE2_BUILD_TESTING=OFF
# This RE2 release installs no pkg-config file from its CMake build; the project finds every
# library through pkg-config, so write the one the Makefile build would have installed.
cat >"$stage/lib/pkgconfig/re2.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: re2
Description: RE2 is a fast, safe, thread-friendly regular expression engine (static, Windows x64)
Version: ${re2Ver%%+*}
Libs: -L\${libdir} -lre2
Cflags: -I\${includedir}
PC

# utf8proc: the headers mark functions dllimport unless UTF8PROC_STATIC is set, so every user
# of the static library must define it.
utf8procSrc=$(fetch utf8proc "$utf8procVer")
crossCmake "$utf8procSrc" "$work/utf8proc-build" -DUTF8PROC_ENABLE_TESTING=OFF
cat >"$stage/lib/pkgconfig/libutf8proc.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libutf8proc
Description: UTF8 processing (static, cross-built for Windows x64)
Version: ${utf8procVer%%-*}
Libs: -L\${libdir} -lutf8proc
Cflags: -I\${includedir} -DUTF8PROC_STATIC
PC

# libzip with zlib only (stored and deflated members are all we read); no encryption backends.
libzipSrc=$(fetch libzip "$libzipVer")
crossCmake "$libzipSrc" "$work/libzip-build" \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
  -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF

# Only the static library exists, so its private dependencies (zlib, advapi32) are public ones.
sed -i -e '/^Libs.private:/d' -e "s|^Libs:.*|& $(sed -n 's/^Libs.private://p' "$stage/lib/pkgconfig/libzip.pc")|" \
  "$stage/lib/pkgconfig/libzip.pc"

# simdjson as a static library; it picks the best of its kernels for the processor at run time.
simdjsonSrc=$(fetch simdjson "$simdjsonVer")
crossCmake "$simdjsonSrc" "$work/simdjson-build" -DSIMDJSON_DEVELOPER_MODE=OFF

# GoogleTest from the source Debian's libgtest-dev ships (Debian's patches are in it).
crossCmake /usr/src/googletest "$work/gtest-build" -Dgtest_disable_pthreads=OFF

# Header-only libraries: the host's Debian headers serve both builds. Linked, not copied, and
# kept apart from /usr/include so no glibc header can shadow a mingw one.
ln -s /usr/include/boost "$stage/include/boost"
ln -s /usr/include/nlohmann "$stage/include/nlohmann"

# The .pc files of CMake-installed libraries name the staging folder; point them at the prefix.
sed -i "s|$stage|$prefix|g" "$stage"/lib/pkgconfig/*.pc "$stage"/lib/cmake/*/*.cmake 2>/dev/null || true
touch "$stage/.complete"
rm -rf "$prefix"
mv "$stage" "$prefix"
echo "windows-deps: ready: $prefix"
echo "$prefix" >&3
