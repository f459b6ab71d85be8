#!/usr/bin/env bash
# Makes what a user downloads, in dist/: the Windows ZIP (zelvorine.exe, BENIOKU.txt,
# THIRD-PARTY-NOTICES.txt), the Debian package and SHA256SUMS over both. Called by
# `./build.sh dist` with the two build folders whose programs it packs, already built:
#
#   scripts/dist.sh LINUX_BUILD WINDOWS_BUILD WINDOWS_DEPS_PREFIX
#
# Every file gets the time of the last commit, so that the same tree packs to the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
linux=$1 windows=$2 deps=$3
out=dist

version=$(cat "$linux/VERSION")
[ "$version" = "$(cat "$windows/VERSION")" ] || {
  echo "dist: the two builds disagree on the version ($linux, $windows); build both again" >&2
  exit 1
}
debVersion=$version-1
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
stamp=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y%m%d%H%M.%S)
maintainer=${ZELVORINE_MAINTAINER:-"ZELVORINE Music Archive developers <maintainers@zelvorine.invalid>"}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

fill() {  # template -> stdout, with the release's values
  sed -e "s|@VERSION@|$version|g" -e "s|@DEB_VERSION@|$debVersion|g" \
    -e "s|@MAINTAINER@|$maintainer|g" \
    -e "s|@DATE@|$(date -u -d "@$SOURCE_DATE_EPOCH" +"${2:-%Y-%m-%d}")|g" "$1"
}

# ---- Windows ZIP -------------------------------------------------------------------------------
zipName=zelvorine-$version-windows-x64.zip
win=$work/windows
mkdir -p "$win"
x86_64-w64-mingw32-strip -o "$win/zelvorine.exe" "$windows/zelvorine.exe"
# Notepad and every other Windows editor read UTF-8 with a byte-order mark and CRLF lines.
{ printf '\xEF\xBB\xBF'; fill packaging/windows/BENIOKU.txt.in | sed 's/$/\r/'; } >"$win/BENIOKU.txt"
python3 scripts/third-party-notices.py --map "$windows/zelvorine.map" --deps "$deps" \
  --out "$work/notices.txt"
{ printf '\xEF\xBB\xBF'; cat "$work/notices.txt"; } >"$win/THIRD-PARTY-NOTICES.txt"
touch -t "$stamp" "$win"/*
rm -f "$out/$zipName"
(cd "$win" && zip -q -X -9 "$OLDPWD/$out/$zipName" zelvorine.exe BENIOKU.txt THIRD-PARTY-NOTICES.txt)

# ---- Debian package ----------------------------------------------------------------------------
debName=zelvorine_${debVersion}_amd64.deb
root=$work/deb
install -d -m 0755 "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/applications" \
  "$root/usr/share/icons/hicolor/256x256/apps" "$root/usr/share/man/man1" \
  "$root/usr/share/doc/zelvorine"
for program in zelvorine zelvorine-window; do
  # As Debian's own packaging strips: no symbols, no comment or note sections.
  strip --remove-section=.comment --remove-section=.note --strip-unneeded \
    -o "$root/usr/bin/$program" "$linux/$program"
  chmod 0755 "$root/usr/bin/$program"
  fill "packaging/linux/$program.1.in" | gzip -9n >"$root/usr/share/man/man1/$program.1.gz"
done
install -m 0644 packaging/linux/zelvorine.desktop "$root/usr/share/applications/"
# The icon's largest image is a PNG inside the .ico: the same drawing as on Windows.
python3 - assets/zelvorine.ico "$root/usr/share/icons/hicolor/256x256/apps/zelvorine.png" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
count = struct.unpack_from("<HHH", data, 0)[2]
for i in range(count):
    w, h, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
    if w == 0 and h == 0 and data[offset:offset + 8] == b"\x89PNG\r\n\x1a\n":
        open(sys.argv[2], "wb").write(data[offset:offset + size])
        break
else:
    sys.exit("dist: the icon has no 256-pixel PNG image")
PY
install -m 0644 packaging/linux/copyright "$root/usr/share/doc/zelvorine/copyright"
fill packaging/linux/changelog.in "%a, %d %b %Y %H:%M:%S +0000" | gzip -9n \
  >"$root/usr/share/doc/zelvorine/changelog.Debian.gz"
find "$root/usr" -type f ! -path '*/usr/bin/*' -exec chmod 0644 {} +

# The shared libraries the programs need, as Debian's own packaging finds them.
mkdir -p "$work/shlibs/debian"
printf 'Source: zelvorine\n\nPackage: zelvorine\nArchitecture: amd64\n' >"$work/shlibs/debian/control"
shlibs=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$root/usr/bin/zelvorine" "$root/usr/bin/zelvorine-window")
shlibs=${shlibs#shlibs:Depends=}
[ -n "$shlibs" ] || { echo "dist: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
installedSize=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
fill packaging/linux/control.in | sed -e "s|@DEPENDS@|$shlibs, ffmpeg|" \
  -e "s|@INSTALLED_SIZE@|$installedSize|" >"$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -t "$stamp" {} +
dpkg-deb --root-owner-group -Zxz --build "$root" "$out/$debName" >/dev/null

# ---- checksums ---------------------------------------------------------------------------------
(cd "$out" && sha256sum "$zipName" "$debName" >SHA256SUMS)
echo "dist: $out/$zipName"
echo "dist: $out/$debName"
echo "dist: $out/SHA256SUMS"
