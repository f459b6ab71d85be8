#!/usr/bin/env bash
# Fails, naming the files, when a C++ file of the repository differs from what clang-format makes
# of it with the repository's .clang-format. `scripts/check-format.sh --fix` formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.cpp' '*.h' ':!:tests/frontend/*')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
# One run for all files; its complaints name each file that differs.
mapfile -t bad < <(clang-format --dry-run --Werror "${files[@]}" 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if [ ${#bad[@]} -ne 0 ]; then
  printf '  %s\n' "${bad[@]}"
  echo "check-format: these files are not formatted (scripts/check-format.sh --fix formats them)" >&2
  exit 1
fi
echo "check-format: every C++ file is formatted"
