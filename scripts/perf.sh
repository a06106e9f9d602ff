#!/usr/bin/env bash
# Performance figures of the tool (see docs/performance.md):
#
#   scripts/perf.sh update   one complete three-module update of the demo's
#                            images, the simulated unit pacing both directions
#                            at real 9600 baud: wall time, bytes on the wire,
#                            steps at 100 ms and 1000 ms intervals, the tool's
#                            CPU time while programming, peak memory, the
#                            longest step and every step of 5 ms or more
#                            (about 3 minutes)
#   scripts/perf.sh search   the tool searching for a unit for 60 s, once with
#                            no port at all and once with one pty that never
#                            answers: CPU time and peak memory (/usr/bin/time -v)
#                            (about 2 minutes)
#
# Options after the mode: --handset-bytes B --lss-bytes B --sensor-bytes B
# (update only; default the demo's images), --signed (update only: the tree
# signed by a key made for the run, its public key in the settings, so every
# file is checked), --keep (keep the work folder).
# Needs a built tree (scripts/build.sh build) and Xvfb when there is no display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
[ "$mode" = update ] || [ "$mode" = search ] || { echo "usage: $0 update|search [options]" >&2; exit 2; }
shift
tree_options=()
keep=0
signed=0
while [ $# -gt 0 ]; do
  case "$1" in
    --handset-bytes | --lss-bytes | --sensor-bytes) tree_options+=("$1" "$2"); shift ;;
    --keep) keep=1 ;;
    --signed) signed=1 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

work=$(mktemp -d /tmp/vantorix-perf-XXXXXX)
mkdir -p "$work/ftp-log/usr/log" "$work/run"
source "$root/scripts/rig.sh"
rig_init

if [ -z "${DISPLAY:-}" ]; then
  rig_start_xvfb 131 170
fi

# CPU seconds (user + system) of a running process.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"; }

if [ "$mode" = search ]; then
  # No server is needed while searching; the log upload at the end is refused at once.
  search_run() {
    local name=$1 port3=$2
    umask 077
    { echo "[Server]"; echo "Host=127.0.0.1:1"; echo "FirmwarePassword=unused12345"; echo "LogUser=logs"
      echo "LogPassword=unused12345"; [ -z "$port3" ] || { echo "[Serial]"; echo "Port3=$port3"; }; } >"$work/$name.ini"
    umask 022
    (cd "$work/run" && VANTORIX_REFLASH_SETTINGS="$work/$name.ini" VANTORIX_STEP_TIMING="$work/$name-steps.txt" \
      /usr/bin/time -v -o "$work/$name-time.txt" timeout -s TERM 60 "$root/build/vantorix-reflash" \
      >"$work/$name.out" 2>&1 || true)
    local user sys rss steps longest
    user=$(grep 'User time' "$work/$name-time.txt" | awk '{print $NF}')
    sys=$(grep 'System time' "$work/$name-time.txt" | awk '{print $NF}')
    rss=$(grep 'Maximum resident' "$work/$name-time.txt" | awk '{print $NF}')
    steps=$(awk '/^steps/ {print $2}' "$work/$name-steps.txt")
    longest=$(awk '/^steps/ {print $6}' "$work/$name-steps.txt")
    echo "$name: 60 s of searching: CPU user ${user} s + system ${sys} s, peak RSS ${rss} kB, $steps steps, longest step ${longest} ms"
  }
  search_run no-port ""
  # A pty whose far end is held open but never answers.
  setsid /usr/bin/python3 -c 'import os, pty, time
m, s = pty.openpty()
print(os.ttyname(s), flush=True)
while True:
    time.sleep(3600)' >"$work/pty.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/pty.out" ] && break; sleep 0.1; done
  search_run silent-pty "$(head -n1 "$work/pty.out")"
  [ "$keep" = 1 ] && echo "files kept in $work"
  exit 0
fi

# update: the demo's firmware tree, server and a paced unit.
if [ "$signed" = 1 ]; then
  rig_make_signing_key
  tree_options+=(--sign "$work/signing/maker.key")
fi
/usr/bin/python3 "$root/scripts/make_firmware_tree.py" --out "$work/ftp-firmware" --bin-out "$work/bin" \
  "${tree_options[@]}" >/dev/null
rig_start_ftp
rig_start_sim --boot-area-pass --pacing --new-unit-on-clock \
  --units-dir "$work" --counts "$work/counts.txt"
rig_write_settings

count() { grep -E "^$1=" "$work/counts.txt" 2>/dev/null | cut -d= -f2 || true; }
now_ms() { date +%s%3N; }
cd "$work/run"
start=$(now_ms)
VANTORIX_REFLASH_SETTINGS="$work/settings.ini" VANTORIX_STEP_TIMING="$work/steps.txt" \
  "$root/build/vantorix-reflash" >"$work/tool.out" 2>&1 &
tool_pid=$!
found="" programming="" cpu_programming=""
while [ "$(count units_done)" != 1 ]; do
  sleep 0.2
  kill -0 "$tool_pid" 2>/dev/null || { echo "the tool ended early" >&2; exit 1; }
  if [ -z "$found" ] && grep -q 'RETR Versions.txt' "$work/ftp-commands.log" 2>/dev/null; then found=$(now_ms); fi
  # The first firmware download comes right after the link test.
  if [ -z "$programming" ] && grep -q 'RETR SB_' "$work/ftp-commands.log" 2>/dev/null; then
    programming=$(now_ms)
    cpu_programming=$(cpu_of "$tool_pid")
  fi
  [ $(($(now_ms) - start)) -lt 1800000 ] || { echo "no update within 30 minutes" >&2; exit 1; }
done
end=$(now_ms)
cpu_end=$(cpu_of "$tool_pid")
peak=$(awk '/VmHWM/ {print $2}' "/proc/$tool_pid/status")
kill -TERM "$tool_pid" 2>/dev/null || true
wait "$tool_pid" || true
tool_pid=""
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
for module in handset lss sensor; do
  file=$(ls "$work/bin" | grep -E "^$(case $module in handset) echo VR ;; lss) echo LSS ;; sensor) echo SB ;; esac)_" | head -n1)
  /usr/bin/python3 - "$work/bin/$file" "$work/unit-1/$module.bin" "$module" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
size = 128 * 4096
expected = data[:size] + b"\xff" * max(0, size - len(data))
print("  %-8s memory %s" % (sys.argv[3], "matches its image" if open(sys.argv[2], "rb").read() == expected else "DIFFERS from its image"))
EOF
done
from_tool=$(count bytes_from_tool)
to_tool=$(count bytes_to_tool)
read -r _ steps _ total _ longest _ state _ slow <"$work/steps.txt"
read -r _ n100 _ n1000 _ other _ nfast <<<"$(sed -n 2p "$work/steps.txt")"
awk -v s="$start" -v f="$found" -v p="$programming" -v e="$end" -v a="$from_tool" -v b="$to_tool" \
  -v n100="$n100" -v n1000="$n1000" -v other="$other" -v nfast="${nfast:-0}" -v cp="$cpu_programming" -v ce="$cpu_end" 'BEGIN {
  printf "wall time, tool start to the clock command:  %.1f s\n", (e - s) / 1000
  printf "  of it: search and server check until the catalogue is read %.1f s, link test and programming %.1f s\n", (f - s) / 1000, (e - p) / 1000
  printf "bytes on the wire: %d to the unit + %d to the tool = %d; at 960 B/s: %.1f s\n", a, b, a + b, (a + b) / 960
  printf "steps at 100 ms: %d, at 1000 ms: %d, other intervals %.0f ms (of them %d steps under 100 ms, the transfers); step pacing alone: %.1f s\n", n100, n1000, other, nfast, n100 * 0.1 + n1000 + other / 1000
  printf "tool CPU while programming (first download to clock): %.2f s of %.1f s\n", ce - cp, (e - p) / 1000
  printf "tool CPU for the whole run: %.2f s\n", ce
}'
echo "peak memory (VmHWM): $peak kB"
echo "steps: $steps, total step time $total ms, longest $longest ms (phase $state), $slow of 5 ms or more:"
sed -n '3,$p' "$work/steps.txt" | sed 's/^/  /'
[ "$keep" = 1 ] && echo "files kept in $work"
exit 0
