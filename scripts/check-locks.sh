#!/usr/bin/env bash
# Shows that clang's thread-safety analysis guards the shared state: a read of a guarded member
# without its lock must fail to compile, and the same read under the lock must compile.
set -euo pipefail
cd "$(dirname "$0")/.."
compile() { clang++ -std=c++20 -fsyntax-only -Wthread-safety -Werror -Isrc "$1" 2>&1; }
compile tests/locks/locked-read.cpp || { echo "check-locks: a locked read was refused" >&2; exit 1; }
if out=$(compile tests/locks/unlocked-read.cpp); then
  echo "check-locks: a read without the lock compiled; the analysis is not in force" >&2
  exit 1
fi
grep -q "requires holding mutex 'st.stateMu'" <<<"$out" || {
  echo "check-locks: the unlocked read failed for another reason:" >&2
  echo "$out" >&2
  exit 1
}
echo "check-locks: the shared state is read only under its lock"
