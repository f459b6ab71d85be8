#!/usr/bin/env bash
# Keeps the layers of src/ apart: fails, naming each offending line, when a file includes a header
# from a layer it may not use, when anything above the platform layer includes an operating
# system header, or when a unit other than the HTTP server includes Beast or Asio. It also keeps
# the waiting primitives that the Windows build's standard library gets wrong out of every program.
#
# The layers, bottom to top (docs/architecture.md says why); each may include what its library
# links in CMakeLists.txt, and nothing else:
#   base      src/base/          the standard library only
#   platform  src/platform/      base
#   product   src/product/       base, platform: what the service and the terminal share
#   http      src/http/          base, platform
#   state     src/state/         base, platform, product, http
#   tools     src/tools/         ... and state (provisioning reports through the shared state)
#   search    src/search/        base, platform, product, http
#   queue     src/queue/         base, platform, product, http, state
#   app       src/app/           every layer but the terminal's
#   terminal  src/terminal/      base, platform and product: it talks to the service over HTTP
set -euo pipefail
cd "$(dirname "$0")/.."

layer() {  # a path below src/ -> its layer, in $L (no subshell: this runs for every include)
  case $1 in
    base/*) L=base ;;
    platform/*) L=platform ;;
    product/*) L=product ;;
    http/*) L=http ;;
    state/*) L=state ;;
    tools/*) L=tools ;;
    search/*) L=search ;;
    queue/*) L=queue ;;
    app/*) L=app ;;
    terminal/*) L=terminal ;;
    *) L=unknown ;;
  esac
}

declare -A may=(
  [base]="base"
  [platform]="base platform"
  [product]="base platform product"
  [http]="base platform http"
  [state]="base platform product http state"
  [tools]="base platform product http state tools"
  [search]="base platform product http search"
  [queue]="base platform product http state queue"
  [app]="base platform product http state tools search queue app"
  [terminal]="base platform product terminal"
)

# Headers of the operating system, which only the platform layer includes.
os_headers='^(windows|winsock2|ws2tcpip|mswsock|winhttp|wincrypt|bcrypt|shlobj|shellapi|unistd|fcntl|poll|signal|spawn|termios|langinfo|pthread|dirent|dlfcn|netdb)\.h$|^(sys|arpa|netinet)/'

bad=0
report() {  # file:line, text, why
  printf '%s: %s\n    %s\n' "$1" "$2" "$3"
  bad=1
}

unplaced=
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  text=${rest#*:}
  layer "${file#src/}"
  own=$L
  if [ "$own" = unknown ]; then
    [ "$unplaced" = "$file" ] || report "$file" "" "this file belongs to no layer: add its folder to scripts/check-layers.sh"
    unplaced=$file
    continue
  fi
  if [[ $text =~ \#include[[:space:]]*\"([^\"]+)\" ]]; then
    layer "${BASH_REMATCH[1]}"
    if [[ " ${may[$own]} " != *" $L "* ]]; then
      report "$file:$line" "$text" "the $own layer may include only: ${may[$own]}"
    fi
  elif [[ $text =~ \#include[[:space:]]*\<([^\>]+)\> ]]; then
    header=${BASH_REMATCH[1]}
    if [ "$own" != platform ] && [[ $header =~ $os_headers ]]; then
      report "$file:$line" "$text" "system headers belong to src/platform/"
    fi
    if [[ $header == boost/* ]] && [ "$file" != src/http/server.cpp ]; then
      report "$file:$line" "$text" "Beast and Asio are compiled in src/http/server.cpp alone"
    fi
  fi
done < <(grep -rn --include='*.h' --include='*.cpp' -E '^[[:space:]]*#[[:space:]]*include' src)

# GCC 12's libstdc++ waits on atomics without a futex on Windows and now and then loses a wake-up:
# a std::latch of two threads hung under Wine within a few thousand rounds. Latches, barriers,
# semaphores and stop callbacks (which wait on a semaphore) are built on that wait; a mutex and a
# condition variable are not.
while IFS= read -r hit; do
  report "${hit%%:*}:$(cut -d: -f2 <<<"$hit")" "$(cut -d: -f3- <<<"$hit")" \
    "the Windows build loses wake-ups of this wait: use a mutex and a condition variable"
done < <(grep -rn --include='*.h' --include='*.cpp' -E \
  '#[[:space:]]*include[[:space:]]*<(latch|barrier|semaphore)>|std::stop_callback' \
  src tests bench fuzz)

if [ "$bad" -ne 0 ]; then
  echo "check-layers: the lines above break the rules at the head of scripts/check-layers.sh (see docs/architecture.md)" >&2
  exit 1
fi
echo "check-layers: every include keeps to its layer"
