#!/usr/bin/env bash
# The single-copy lock as Windows keeps it, under Wine: a copy that holds the
# lock is found by a second one (its process id, its window called to the
# front), and a holder killed outright (kill -9, as a crash or Task Manager's
# End Process) leaves nothing that blocks the next start. Compiles
# tests/windows/SingleInstanceTest.cpp with mingw-w64 against the lock's own
# sources (no wxWidgets needed) and runs it in a fresh prefix of its own.
# Needs a display (the holder's window): run it under xvfb-run -a.
# Prints one line per check; exits non-zero on any miss.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/vantorix-wine-single-XXXXXX)
holder=""
cleanup() {
  if [ -n "$holder" ] && kill -0 "$holder" 2>/dev/null; then kill -KILL "$holder" 2>/dev/null || true; fi
  WINEPREFIX=$work/prefix timeout 30 wineserver -k 2>/dev/null || true
  [ "${keep:-0}" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
failures=0
check() {
  if [ "$2" = "$3" ]; then echo "ok   $1"; else echo "FAIL $1: got '$2', expected '$3'"; failures=$((failures + 1)); fi
}

x86_64-w64-mingw32-g++ -std=c++17 -Wall -Wextra -Werror -O1 -I"$root" -o "$work/si.exe" \
  "$root/tests/windows/SingleInstanceTest.cpp" "$root/app/CSingleInstance.cpp" "$root/history/CHistoryPath.cpp" \
  "$root/output/CFilePath.cpp" "$root/output/CWindows1252.cpp" \
  -static -static-libgcc -static-libstdc++
timeout -k 10 300 wineboot -i >"$work/wineboot.out" 2>&1 || { echo "wineboot failed" >&2; exit 1; }
mkdir -p "$work/lock"
folder=$(winepath -w "$work/lock")

# Starts a holder; sets holder (its Unix pid) and holder_win (its Windows id).
start_holder() {
  : >"$work/$1.out"
  # Not under timeout: its kill -9 must reach the Windows process itself.
  wine "$work/si.exe" hold "$folder" >"$work/$1.out" 2>&1 &
  holder=$!
  for _ in $(seq 300); do grep -q '^holding' "$work/$1.out" && break; sleep 0.1; done
  holder_win=$(sed -n 's/^holding \([0-9]*\).*/\1/p' "$work/$1.out" | tr -d '\r')
  [ -n "$holder_win" ] || { echo "FAIL the holder did not start: $(cat "$work/$1.out")"; exit 1; }
}
probe() {
  timeout -k 10 120 wine "$work/si.exe" probe "$folder" 2>&1 | tr -d '\r' || true
}

start_holder first
check "a second copy finds the first and calls its window forward" "$(probe)" "other $holder_win raised"
check "... and again: a third copy is told the same" "$(probe)" "other $holder_win raised"

# The holder dies without a word: the handle goes with its process.
kill -KILL "$holder"
wait "$holder" 2>/dev/null || true
holder=""
check "the lock file is still there, with the killed copy's id" "$(tr -d '\r\n' <"$work/lock/instance.lock")" "$holder_win"
start=$(date +%s.%N)
result=$(probe)
end=$(date +%s.%N)
check "after kill -9 the next copy runs" "$result" "first"
echo "     (the next copy's claim took $(echo "$end - $start" | bc) s, a Wine process start included)"

start_holder second
check "the copy started after the crash holds the lock" "$(probe)" "other $holder_win raised"
kill -KILL "$holder"; wait "$holder" 2>/dev/null || true; holder=""

echo "$failures failed"
[ "$failures" -eq 0 ]
