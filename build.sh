#!/usr/bin/env bash
# Builds, runs and tests ZELVORINE Music Archive on Debian 12. Installs the Debian packages a
# step needs first (only the missing ones, so a second run is quick).
#
#   ./build.sh run       build and start the program
#   ./build.sh check     the quick checks: layering of src/ and formatting (clang-format)
#   ./build.sh packages  install the Debian packages of every step .ci/run takes, at once
#   ./build.sh test      build and run every test
#   ./build.sh sanitize  build with AddressSanitizer + UBSan and run the unit and route tests
#   ./build.sh tsan      build with ThreadSanitizer and run the unit and route tests
#   ./build.sh fuzz      check the lock analysis, build the libFuzzer harnesses (clang, with
#                        -Wthread-safety) and run each for FUZZ_SECONDS (60)
#   ./build.sh bench     build and run the benchmarks
#   ./build.sh windows   cross-compile the Windows x64 program (build/windows/zelvorine.exe)
#   ./build.sh wintest   cross-compile the tests and fakes and run them under Wine
#   ./build.sh dist      the release files in dist/ (Windows ZIP, Debian package, SHA256SUMS), checked
set -euo pipefail
cd "$(dirname "$0")"

jobs=${JOBS:-2}
runtime_pkgs=(build-essential cmake pkg-config ca-certificates libboost-dev libre2-dev
  libutf8proc-dev nlohmann-json3-dev libsimdjson-dev libzip-dev libcurl4-openssl-dev libssl-dev
  libncurses-dev ffmpeg xdg-user-dirs ncurses-term)
# gnupg and gpgv: the signature tests' fixtures (and the yt-dlp releases the provisioning tests
# serve) are signed by keys gpg makes and judged by gpgv.
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev yt-dlp tmux python3 gnupg gpgv)
# The front-end checks: Node runs them, Chromium shows the page, xmllint reads the window's XAML.
# npm ships inside some nodejs builds and conflicts with Debian's own npm package there.
frontend_pkgs=(nodejs chromium libxml2-utils)
# The Windows build: Debian's mingw-w64 (POSIX threads), the tools that fetch and build the
# libraries from Debian's source packages (scripts/windows-deps.sh), and Wine to run the tests.
windows_pkgs=(cmake pkg-config g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  dpkg-dev make perl python3 python3-six unicode-data libboost-dev nlohmann-json3-dev
  libgtest-dev binutils-mingw-w64-x86-64)
wintest_pkgs=(wine wine64 openssl gnupg gpgv)  # openssl: the certificate of the Wine suite's HTTPS server
check_pkgs=(clang-format git)
# The release files: the ZIP, the Debian package's tools and lintian.
dist_pkgs=(zip dpkg-dev lintian python3 man-db)
# The fuzz harnesses: Debian's clang with its sanitizer and libFuzzer runtimes.
fuzz_pkgs=(clang libclang-rt-14-dev)

# Every package of the steps that .ci/run takes: `./build.sh packages` installs them all before
# the steps, with one package-list update and one install. A step that needs a package adds its
# list here as well as its own `need`, which stays for a step run by hand.
ci_pkgs=("${runtime_pkgs[@]}" "${test_pkgs[@]}" "${frontend_pkgs[@]}" "${windows_pkgs[@]}"
  "${wintest_pkgs[@]}" "${check_pkgs[@]}" "${fuzz_pkgs[@]}" "${dist_pkgs[@]}")

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

missing_pkgs() {  # packages... -> the ones not installed, one a line
  local -A installed=()
  local name want _ state
  while read -r name want _ state; do
    [ "$want $state" = "install installed" ] && installed[$name]=1
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null || true)
  for name in "$@"; do
    [ -n "${installed[$name]:-}" ] || echo "$name"
  done
}

apt_install() {  # packages...
  echo "Installing: $*"
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "$@"
}

need() {
  local missing
  mapfile -t missing < <(missing_pkgs "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  "${sudo[@]}" apt-get update -qq
  apt_install "${missing[@]}"
}

frontend_deps() {  # the npm packages of tests/frontend, installed again when the lock file changed
  need "${frontend_pkgs[@]}"
  command -v npm >/dev/null || need npm
  local dir=tests/frontend
  if [ ! -f "$dir/node_modules/.package-lock.json" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund)
  fi
}

real_deno() {  # dir: the real Deno runtime from npm for the provisioning test, which skips without it
  local dir=$1/npm-deno version=2.9.5
  [ -x "$dir/package/deno" ] && return 0
  mkdir -p "$dir"
  if ! (cd "$dir" && npm pack --silent "@deno/linux-x64-glibc@$version" >/dev/null &&
    tar -xzf "deno-linux-x64-glibc-$version.tgz" package/deno && rm -f ./*.tgz); then
    echo "npm has no copy of @deno/linux-x64-glibc@$version; the real-runtime test will skip"
  fi
}

configure_build() {  # dir, cmake options...
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

case "${1:-}" in
  run)
    need "${runtime_pkgs[@]}"
    configure_build build/release -DZELVORINE_TESTS=OFF
    exec build/release/zelvorine
    ;;
  check)
    need "${check_pkgs[@]}"
    scripts/check-layers.sh
    scripts/check-format.sh
    ;;
  packages)
    # The source entries that the Windows libraries are built from go in first, so that the one
    # update reads them too.
    stale=$(scripts/windows-deps.sh --sources)
    mapfile -t missing < <(missing_pkgs "${ci_pkgs[@]}" | sort -u)
    updated=
    if [ ${#missing[@]} -gt 0 ] || [ -n "$stale" ]; then
      "${sudo[@]}" apt-get update -qq
      updated=1
    fi
    # Debian's nodejs comes without npm; builds of Node that bring their own conflict with it.
    if ! command -v npm >/dev/null &&
      ! apt-cache show --no-all-versions nodejs 2>/dev/null | grep -Eq '^Provides:.*\bnpm\b'; then
      missing+=(npm)
    fi
    if [ ${#missing[@]} -gt 0 ]; then
      [ -n "$updated" ] || "${sudo[@]}" apt-get update -qq
      apt_install "${missing[@]}"
    fi
    ;;
  test)
    need "${runtime_pkgs[@]}" "${test_pkgs[@]}"
    frontend_deps
    configure_build build/release -DZELVORINE_WERROR=ON
    real_deno build/release
    ctest --test-dir build/release --output-on-failure -j "$jobs"
    ;;
  sanitize)
    need "${runtime_pkgs[@]}" "${test_pkgs[@]}"
    configure_build build/sanitize -DZELVORINE_WERROR=ON -DZELVORINE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
    # Not the browser-page and window-script checks: the latter run no program of ours, and the
    # routes the page calls (the page itself, status, start, stop, pick, exit) run here under the
    # sanitizers in the route and black-box tests. The terminal front end's run through tmux
    # stays: its screen code runs nowhere else.
    ctest --test-dir build/sanitize --output-on-failure -j "$jobs" -E '^frontend-'
    ;;
  tsan)
    need "${runtime_pkgs[@]}" "${test_pkgs[@]}"
    configure_build build/tsan -DZELVORINE_WERROR=ON -DZELVORINE_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
    # The unit and route tests; the black-box tests and the front-end checks run the programs
    # as a user would, which the other builds cover.
    TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1} \
      ctest --test-dir build/tsan --output-on-failure -j "$jobs" -E '^(tui-e2e|frontend-.*|BlackBox.*)$'
    ;;
  fuzz)
    need "${runtime_pkgs[@]}" "${fuzz_pkgs[@]}"
    # The clang build compiles with the thread-safety analysis; first, that it does catch a read
    # of the shared state without its lock.
    scripts/check-locks.sh
    CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVORINE_FUZZ=ON -DZELVORINE_WERROR=ON >/dev/null
    cmake --build build/fuzz --target fuzzers -j "$jobs"
    # Each harness grows its corpus in a cache outside the tree that the machine keeps between
    # runs, so that a run goes on where the last one stopped; a fresh machine starts from the
    # seeds in fuzz/corpus/. What fails is kept in build/fuzz/findings/.
    corpora=${ZELVORINE_FUZZ_CORPUS:-/var/cache/zelvorine/fuzz-corpus}
    mkdir -p "$corpora" 2>/dev/null || "${sudo[@]}" mkdir -p "$corpora"
    [ -w "$corpora" ] || "${sudo[@]}" chown "$(id -u):$(id -g)" "$corpora"
    mkdir -p build/fuzz/findings build/fuzz/logs
    fuzz_one() {  # name: one harness, its output in build/fuzz/logs/NAME.txt
      mkdir -p "$corpora/$1"
      "build/fuzz/fuzz/fuzz-$1" -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build/fuzz/findings/$1-" \
        "$corpora/$1" "fuzz/corpus/$1" >"build/fuzz/logs/$1.txt" 2>&1
    }
    # Two harnesses at a time, one per core; each one's output is shown once it has ended: the
    # corpus it started from and its figures, or the whole of it when it failed.
    declare -A fuzzing=()
    failed=()
    fuzz_wait() {
      local pid rc=0
      wait -n -p pid "${!fuzzing[@]}" || rc=$?
      local name=${fuzzing[$pid]}
      unset "fuzzing[$pid]"
      echo "---- fuzz-$name: ${FUZZ_SECONDS:-60} s, exit $rc (build/fuzz/logs/$name.txt)"
      if [ $rc -eq 0 ]; then
        grep -E '^(INFO: +[0-9]+ files found|INFO: seed corpus|#[0-9]+[[:space:]]+INITED|Done |stat::)' \
          "build/fuzz/logs/$name.txt" || true
      else
        cat "build/fuzz/logs/$name.txt"
        failed+=("$name")
      fi
    }
    for seeds in fuzz/corpus/*/; do
      name=$(basename "$seeds")
      [ ${#fuzzing[@]} -lt "${FUZZ_JOBS:-2}" ] || fuzz_wait
      fuzz_one "$name" &
      fuzzing[$!]=$name
    done
    while [ ${#fuzzing[@]} -gt 0 ]; do fuzz_wait; done
    if [ ${#failed[@]} -gt 0 ]; then
      echo "fuzz: failed: ${failed[*]}; the inputs are in build/fuzz/findings/"
      exit 1
    fi
    ;;
  bench)
    need "${runtime_pkgs[@]}" "${test_pkgs[@]}"
    configure_build build/release -DZELVORINE_BENCH=ON
    for b in build/release/bench/bench-*; do "$b"; done
    ;;
  windows)
    need "${windows_pkgs[@]}"
    deps=$(scripts/windows-deps.sh)
    configure_build build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
      -DZELVORINE_WIN_DEPS="$deps" -DZELVORINE_TESTS=OFF
    echo "build/windows/zelvorine.exe"
    ;;
  wintest)
    need "${windows_pkgs[@]}" "${wintest_pkgs[@]}" "${runtime_pkgs[@]}" "${test_pkgs[@]}"
    # The tests' Wine prefix comes from a cache that scripts/wine-prefix.sh makes once per Wine
    # version. Where the cache has none yet, Wine makes it while the programs build.
    mkdir -p build
    if [ -z "${WINEPREFIX:-}" ]; then
      scripts/wine-prefix.sh --make >build/wine-prefix.log 2>&1 &
      prefixMaker=$!
    fi
    deps=$(scripts/windows-deps.sh)
    # The Windows tests' HTTPS server is a native program (tests/wine-test.sh runs it).
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DZELVORINE_WERROR=ON >/dev/null
    cmake --build build/release --target https-fixture -j "$jobs"
    configure_build build/wintest -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
      -DZELVORINE_WIN_DEPS="$deps" -DZELVORINE_WERROR=ON -DZELVORINE_HTTPS_FIXTURE="$PWD/build/release/tests/https-fixture"
    # A fresh copy of the cached prefix for each run (unless WINEPREFIX names one); no prompts to
    # install Mono or Gecko, no debug noise.
    if [ -z "${WINEPREFIX:-}" ]; then
      wait "$prefixMaker" || { cat build/wine-prefix.log; exit 1; }
      scripts/wine-prefix.sh "$PWD/build/wineprefix"
      export WINEPREFIX=$PWD/build/wineprefix
    fi
    export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
    # One test per case; tests/wine-test.sh gives the one known Wine flake its second run.
    ctest --test-dir build/wintest --output-on-failure -j "$jobs"
    ;;
  dist)
    need "${runtime_pkgs[@]}" "${windows_pkgs[@]}" "${dist_pkgs[@]}"
    deps=$(scripts/windows-deps.sh)
    # The programs of the `test` and `wintest` folders, with their options: the files a user
    # downloads are the ones the tests ran, and nothing is compiled twice.
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DZELVORINE_WERROR=ON >/dev/null
    cmake --build build/release --target zelvorine zelvorine-window -j "$jobs"
    cmake -S . -B build/wintest -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
      -DZELVORINE_WIN_DEPS="$deps" -DZELVORINE_WERROR=ON >/dev/null
    cmake --build build/wintest --target zelvorine -j "$jobs"
    scripts/dist.sh build/release build/wintest "$deps"
    python3 tests/release/release_test.py dist build/wintest "$deps"
    ;;
  *)
    sed -n '2,15p' "$0"
    exit 2
    ;;
esac
