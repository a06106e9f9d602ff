#!/usr/bin/env bash
# The transfer benchmark as a Windows program under Wine: the engine, built
# for Windows (tests/windows/TransferBench.cpp) and stepped by a window timer
# as the program's step timer steps it, writes a full LSS Module image
# (blocks 0-58 and 127) and the Handset's application area (BENCH_BLOCKS
# blocks, default 124) to the simulated unit pacing both directions at 9600
# baud on the far end of COM23. Prints the wall time against the protocol's
# bound from the unit's own counts (all bytes on the wire both ways at 960 B/s
# plus the unit's 20 ms reply delay for every exchange), as
# scripts/bench-transfer.sh does for the Linux build.
#
#   scripts/wine-bench-transfer.sh [PERIOD_MS]
#
# PERIOD_MS asks the system's timer for that period while an image is written
# (timeBeginPeriod); missing, the system's default. Needs
# scripts/build-windows.sh (build-win/vantorix-transfer-bench.exe) and the
# Linux build's simulated unit. WINEPREFIX: an existing prefix to use
# (default: a fresh one, removed at the end). About 17 minutes for both images.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
period=${1:-0}
build_win=${BUILD_WIN:-$root/build-win}
bench_exe=$build_win/vantorix-transfer-bench.exe
sim=$root/build/vantorix-unit-sim
blocks=${BENCH_BLOCKS:-124}
for f in "$bench_exe" "$sim"; do
  [ -f "$f" ] || { echo "wine-bench-transfer: $f missing: run scripts/build-windows.sh and scripts/build.sh build" >&2; exit 2; }
done
work=$(mktemp -d /tmp/vantorix-wine-bench-XXXXXX)
source "$root/scripts/rig.sh"
rig_init
own_prefix=0
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=$work/prefix
  own_prefix=1
fi
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
bench_cleanup() {
  local status=$?
  [ "$own_prefix" -eq 0 ] || { timeout 30 wineserver -k >/dev/null 2>&1 || true; }
  rig_cleanup
  exit "$status"
}
trap bench_cleanup EXIT
say() { echo "wine-bench-transfer: $*"; }

[ "$own_prefix" -eq 0 ] || timeout -k 10 300 wineboot -i >"$work/wineboot.out" 2>&1 || { say "wineboot failed"; exit 1; }
# The images: the Handset's application area alone, the LSS Module's blocks
# 0-58 and its top block 127.
/usr/bin/python3 "$root/scripts/make_firmware_tree.py" --out "$work/tree" --handset-bytes $((blocks * 4096)) \
  --boot-bytes 0 --lss-bytes $((59 * 4096)) --lss-top-bytes 4096 >/dev/null
hex_handset=$(find "$work/tree" -name 'VR_*.hex' | head -n1)
hex_lss=$(find "$work/tree" -name 'LSS_*.hex' | head -n1)

# Counts the report's commands that start with each prefix.
count_commands() {
  local report=$1 total=0 prefix
  shift
  for prefix in "$@"; do
    total=$((total + $(LC_ALL=C grep -c -F -- "command $prefix" "$report" || true)))
  done
  echo "$total"
}

run_one() {
  local module=$1 hex=$2 nblocks=$3 line wall exchanges from to sub bound
  rm -f "$work/com3" "$work/report-$module.txt" "$work/counts-$module.txt"
  rig_start_sim --pacing --report "$work/report-$module.txt" --counts "$work/counts-$module.txt"
  [ -e "$work/com3" ] || { say "the simulated unit did not start"; exit 1; }
  ln -sfn "$work/com3" "$WINEPREFIX/dosdevices/com23"
  timeout -k 10 3600 wine "$bench_exe" "$module" "$(winepath -w "$hex")" "$nblocks" "$period" >"$work/bench-$module.out" 2>&1 ||
    { cat "$work/bench-$module.out"; say "the $module transfer did not finish"; exit 1; }
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  line=$(grep '^BENCH' "$work/bench-$module.out" | tr -d '\r')
  wall=$(sed -n 's/.*wall \([0-9.]*\) s.*/\1/p' <<<"$line")
  from=$(sed -n 's/^bytes_from_tool=//p' "$work/counts-$module.txt")
  to=$(sed -n 's/^bytes_to_tool=//p' "$work/counts-$module.txt")
  sub=$(sed -n 's/^sub_blocks=//p' "$work/counts-$module.txt")
  # Every command the unit answers (a Handset sub-block's data is answered
  # on its own); the bytes include the few of the search and the set-up.
  if [ "$module" = handset ]; then
    exchanges=$(( $(count_commands "$work/report-$module.txt" '#VERNOA' '#FB' '#FCHK' '#FL') + sub ))
  else
    exchanges=$(count_commands "$work/report-$module.txt" '**#FB' '**#FC' '**#FT' '**#FL')
  fi
  bound=$(awk -v f="$from" -v t="$to" -v e="$exchanges" 'BEGIN { printf "%.1f", (f + t) / 960 + e * 0.020 }')
  say "$line"
  say "$module: wire $from B to unit + $to B to tool, $exchanges exchanges: bound $bound s; wall/bound $(awk -v w="$wall" -v b="$bound" 'BEGIN { printf "%.3f", w / b }')"
}

say "timer period: ${period/#0/the system default} ms"
run_one lss "$hex_lss" 60
run_one handset "$hex_handset" "$blocks"
