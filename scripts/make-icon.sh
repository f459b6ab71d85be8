#!/usr/bin/env bash
# Makes assets/zelvorine.ico from the drawing assets/icon.mvg (ImageMagick's vector format):
# every size Windows asks an icon for, from the small-icon sizes of 100 % to 200 % scaling up to
# Explorer's 256-pixel tiles. Run it after changing the drawing and commit both files. The build
# takes the committed .ico, so a Windows build needs no image tools and gives the same executable
# whichever ImageMagick is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=(16 20 24 32 40 48 64 96 128 256)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Drawn once at the largest size, with transparent corners; each smaller size is a resample of it.
convert -background none mvg:assets/icon.mvg -depth 8 "$work/256.png"
images=()
for s in "${sizes[@]}"; do
  convert "$work/256.png" -resize "${s}x${s}" -depth 8 -strip "$work/$s.png"
  images+=("$work/$s.png")
done
convert "${images[@]}" -strip assets/zelvorine.ico
identify assets/zelvorine.ico
