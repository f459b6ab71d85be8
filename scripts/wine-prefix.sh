#!/usr/bin/env bash
# The Wine prefix of the Windows tests. Making one takes Wine a minute or two (longer on a busy
# machine); copying one takes seconds. So a prefix is made once per Wine version into a cache
# outside the source tree, beside the Windows libraries' cache, and each test run gets a fresh
# copy of it: a run writes into its prefix (the registry, temporary files, the programs' data
# folders), and neither the cached prefix nor the next run should see what it left there.
#
#   scripts/wine-prefix.sh --make          make the cached prefix if there is none yet
#   scripts/wine-prefix.sh DEST            the same, then replace DEST by a fresh copy of it
#   ZELVORINE_WINE_PREFIX_CACHE=<dir>      cache root (default /var/cache/zelvorine/wine-prefix)
set -euo pipefail
cache=${ZELVORINE_WINE_PREFIX_CACHE:-/var/cache/zelvorine/wine-prefix}
dest=${1:?"usage: $0 --make | DEST"}
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# As the tests run Wine: no prompts to install Mono or Gecko, no debug noise.
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=

# The version line names Debian's package revision too ("wine-8.0 (Debian 8.0~repack-4)"): a
# new package of the same Wine release may still lay out its prefix differently.
version=$(wine --version)
# Bump when this recipe changes what the prefix holds, so a stale cache is not reused.
recipe=1
key="${version}-r${recipe}"
key=${key//[^A-Za-z0-9.+_-]/_}
prefix="$cache/$key"

if [ ! -e "$prefix/.complete" ]; then
  "${sudo[@]}" mkdir -p "$cache"
  [ -w "$cache" ] || "${sudo[@]}" chown "$(id -u):$(id -g)" "$cache"
  # One maker at a time; whoever waited finds the prefix made.
  exec 9>"$cache/.lock"
  flock 9
  if [ ! -e "$prefix/.complete" ]; then
    echo "wine-prefix: making $prefix" >&2
    work=$(mktemp -d "$cache/.make-XXXXXX")
    trap 'rm -rf "$work"' EXIT
    WINEPREFIX="$work/prefix" wineboot --init >"$work/wineboot.log" 2>&1 ||
      { cat "$work/wineboot.log" >&2; exit 1; }
    # The registry reaches its files only when the prefix's server ends.
    WINEPREFIX="$work/prefix" wineserver -w
    [ -e "$work/prefix/system.reg" ] || { cat "$work/wineboot.log" >&2; exit 1; }
    touch "$work/prefix/.complete"
    rm -rf "$prefix"
    mv "$work/prefix" "$prefix"
  fi
  flock -u 9
fi
[ "$dest" = --make ] && exit 0

# The server of a prefix that an earlier run left at DEST must not outlive its files.
if [ -e "$dest/system.reg" ]; then
  WINEPREFIX="$dest" wineserver -k 2>/dev/null || true
fi
rm -rf "$dest" "$dest.new"
mkdir -p "$(dirname "$dest")"
cp -a "$prefix" "$dest.new"
rm -f "$dest.new/.complete"
mv "$dest.new" "$dest"
