#!/usr/bin/env bash
# Runs a Windows test program under Wine for CTest:
#
#   wine-test.sh FIXTURE PROGRAM.exe ARGS...
#
# FIXTURE is the native HTTPS fixture (tests/helpers/https-fixture.cpp), or "-" for none. The
# Windows tests cannot serve HTTPS themselves, so the fixture runs beside the program for as long
# as it runs, and ZELVORINE_TEST_HTTPS names its folder (on Wine's drive Z:).
#
# When hundreds of children are started in a row, Wine now and then fails in its own code: its
# CreateProcess fails with "Internal error", or a child's exit trips glibc's ld.so assertion
# ("Inconsistency detected by ld.so") and the run hangs. Only the tests named in `flaky` run
# under a time limit (`flakyLimit`), and only after such a failure or that limit they get one
# more run; every other failure stands.
set -u
fixture=$1
shift
flaky=' --gtest_filter=(startTest\.RacingStartsAdmitExactlyOne) '
flake='[Ii]nternal error|Inconsistency detected by ld\.so'
flakyLimit=300

work=$(mktemp -d)
fixturePid=
cleanUp() {
  if [ -n "$fixturePid" ]; then
    kill "$fixturePid" 2>/dev/null
    wait "$fixturePid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanUp EXIT

if [ "$fixture" != - ]; then
  mkdir "$work/https"
  "$fixture" "$work/https" &
  fixturePid=$!
  for _ in $(seq 200); do
    [ -e "$work/https/servers.txt" ] && break
    sleep 0.05
  done
  export ZELVORINE_TEST_HTTPS="Z:$work/https"
fi

limit=()
[[ " $* " =~ $flaky ]] && limit=(timeout -k 10 "$flakyLimit")

# The output goes to a file, shown once the program has ended (a test that times out still shows
# how far it got). Never a pipe: Wine's own background processes (wineserver, services.exe,
# rpcss.exe, ...), started by whichever test needs them first, inherit its output and live until
# the last Wine program of the run has ended; a pipe held by them would keep that test, and its
# place in CTest's -j, busy until then.
run() {
  local rc=0
  "${limit[@]}" wine "$@" >"$work/out" 2>&1 || rc=$?
  cat "$work/out"
  return $rc
}

run "$@"
rc=$?
if [ $rc -ne 0 ] && [ ${#limit[@]} -gt 0 ] && { [ $rc -eq 124 ] || grep -Eq "$flake" "$work/out"; }; then
  echo "wine-test.sh: Wine failed in its own code (exit $rc); the test runs once more"
  run "$@"
  rc=$?
fi
exit $rc
