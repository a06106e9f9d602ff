#!/usr/bin/env bash
# Reliability run: N complete three-module updates in a row in ONE run of the
# tool, against the simulated unit and the local FTP server, with random
# corrupted sub-blocks, garbage before replies, dropped replies, replies that
# come late (after the tool's time-out, so that it has resent), slow page
# programming (close to the module flash time-out), and a cable pull during
# every K-th update. After each update's clock command the simulated unit
# becomes a fresh unit with the same (old) versions and a Handset serial number
# of its own, so the tool updates it again. After each update every module's
# flashed memory is compared with its image. Prints the counts; exits 0 only
# when all N updates completed and no memory differs, and the unit refused no
# command of the tool (its violations; the list is in the unit's report, kept
# with --keep).
#
#   scripts/reliability.sh [-n N] [--corrupt P] [--garbage P] [--drop P]
#                          [--late P] [--late-ms MS] [--slow-flash P] [--slow-flash-ms MS]
#                          [--pull-every K] [--pull-window MIN:MAX] [--pull-ms MS]
#                          [--seed S] [--stall SECONDS] [--handset-bytes B]
#                          [--lss-bytes B] [--sensor-bytes B] [--keep]
#
# Defaults: a quick run, N=3, 1% of each fault (late replies 1500 ms late), 10%
# of the pages programmed 2500 ms slowly, a pull during update 2 (about 7
# minutes). One update of the default images is about 610 commands: link test
# from command 12, Sensor Module from about 112, Handset from about 280.
# Needs a built tree (scripts/build.sh build) and Xvfb when there is no display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

units=3
corrupt=0.01
garbage=0.01
drop=0.01
late=0.01
late_ms=1500
slow_flash=0.1
slow_flash_ms=2500
pull_every=2
pull_window=130:600
pull_ms=3000
seed=1
stall=600
handset_bytes=32768
lss_bytes=16384
sensor_bytes=8192
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    -n) units=$2; shift ;;
    --corrupt) corrupt=$2; shift ;;
    --garbage) garbage=$2; shift ;;
    --drop) drop=$2; shift ;;
    --late) late=$2; shift ;;
    --late-ms) late_ms=$2; shift ;;
    --slow-flash) slow_flash=$2; shift ;;
    --slow-flash-ms) slow_flash_ms=$2; shift ;;
    --pull-every) pull_every=$2; shift ;;
    --pull-window) pull_window=$2; shift ;;
    --pull-ms) pull_ms=$2; shift ;;
    --seed) seed=$2; shift ;;
    --stall) stall=$2; shift ;;
    --handset-bytes) handset_bytes=$2; shift ;;
    --lss-bytes) lss_bytes=$2; shift ;;
    --sensor-bytes) sensor_bytes=$2; shift ;;
    --keep) keep=1 ;;
    *) echo "usage: see the head of $0" >&2; exit 2 ;;
  esac
  shift
done
for program in vantorix-reflash vantorix-unit-sim; do
  [ -x "$root/build/$program" ] || { echo "build/$program missing: run scripts/build.sh build" >&2; exit 2; }
done

work=$(mktemp -d /tmp/vantorix-reliability-XXXXXX)
mkdir -p "$work/ftp-log/usr/log" "$work/run" "$work/units" "$work/expected"
source "$root/scripts/rig.sh"
rig_init

count() { grep -E "^$1=" "$work/counts.txt" 2>/dev/null | cut -d= -f2 || true; }

# Firmware tree, images, and what each module's memory must hold.
rig_make_tree --handset-bytes "$handset_bytes" --lss-bytes "$lss_bytes" --sensor-bytes "$sensor_bytes"

rig_start_ftp

# The Handset's boot loader reports the version being written (4.20, the
# tree's), so the catalogue finds it when a pull leaves the Handset there.
rig_start_sim --boot-area-pass --boot-version 420 --new-unit-on-clock \
  --units-dir "$work/units" --report "$work/unit-report.txt" --counts "$work/counts.txt" --seed "$seed" \
  --corrupt-rate "$corrupt" --garbage-rate "$garbage" --drop-rate "$drop" \
  --late-rate "$late" --late-ms "$late_ms" --slow-flash-rate "$slow_flash" --slow-flash-ms "$slow_flash_ms" \
  --pull-every "$pull_every" --pull-window "$pull_window" --pull-ms "$pull_ms"

rig_write_settings
export VANTORIX_REFLASH_SETTINGS="$work/settings.ini"

if [ -z "${DISPLAY:-}" ]; then
  rig_start_xvfb 90 130
fi

echo "Reliability run: $units updates, corrupt $corrupt, garbage $garbage, drop $drop," \
  "late $late ($late_ms ms), slow flash $slow_flash ($slow_flash_ms ms)," \
  "cable pull every $pull_every (after $pull_window commands, for $pull_ms ms), seed $seed"
cd "$work/run"
start=$(date +%s)
"$root/build/vantorix-reflash" >"$work/tool.out" 2>&1 &
tool_pid=$!

# Waits for each update's clock command; compares that unit's memory at once.
differing=0
done_units=0
last_progress=$start
while [ "$done_units" -lt "$units" ]; do
  sleep 1
  kill -0 "$tool_pid" 2>/dev/null || { echo "the tool ended early" >&2; break; }
  now=$(date +%s)
  finished=$(count units_done)
  finished=${finished:-0}
  while [ "$done_units" -lt "$finished" ] && [ "$done_units" -lt "$units" ]; do
    done_units=$((done_units + 1))
    bad=""
    for module in handset lss sensor; do
      cmp -s "$work/expected/$module.bin" "$work/units/unit-$done_units/$module.bin" || bad="$bad $module"
    done
    if [ -n "$bad" ]; then differing=$((differing + 1)); fi
    echo "  update $done_units done after $((now - start)) s, pulls so far $(count cable_pulls);" \
      "memory ${bad:+DIFFERS:}${bad:-matches the images}"
    last_progress=$now
  done
  if [ $((now - last_progress)) -gt "$stall" ]; then
    echo "no update completed for $stall s: stopping" >&2
    break
  fi
done
elapsed=$(($(date +%s) - start))

# The close box's way out, which uploads the tool's log.
kill -TERM "$tool_pid" 2>/dev/null || true
status=0
wait "$tool_pid" || status=$?
tool_pid=""
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
log=$(ls "$work/ftp-log/usr/log"/Log_*.txt 2>/dev/null | head -n1 || true)
in_log() { if [ -n "$log" ]; then grep -c -F -- "$1" "$log" || true; else echo "?"; fi; }

echo
echo "updates completed:            $done_units of $units in $elapsed s (tool exit status $status)"
echo "memory differing from image:  $differing update(s)"
echo "sub-blocks received:          $(count sub_blocks), again: $(count sub_blocks_again)"
echo "blocks written again:         $(count blocks_again)"
echo "faults made: corrupted $(count corrupted), garbage $(count garbage), dropped $(count dropped)," \
  "late $(count late), slow flash $(count slow_flash)"
echo "commands the unit refused:    $(count violations)"
echo "cable pulls survived:         $(count cable_pulls)"
echo "port (re)opened:              $(in_log ' opened')"
echo "boot loader recoveries:       $(in_log 'previous handset reflash attempt detected')" \
  "(boot loader records answered: $(count boot_records))"
echo "programming failures logged:  $(in_log 'reprogramming failed') (recovered by the workflow)"
echo "beamlink test failures:       $(in_log 'Beamlink test failed')"
[ "$keep" = 1 ] && echo "files kept in:                $work"
violations=$(count violations)
if [ "${violations:-0}" != 0 ] && [ -f "$work/unit-report.txt" ]; then
  grep '^violation ' "$work/unit-report.txt" | head -n 20
fi
[ "$done_units" -eq "$units" ] && [ "$differing" -eq 0 ] && [ "${violations:-0}" = 0 ]
