#!/usr/bin/env bash
# The tool's main job on a built-in default: a local FTP server on loopback
# with a sample firmware tree (Handset, LSS Module and Sensor Module updates
# with release notes), the simulated unit on a pseudo-terminal mapped to COM3
# by the demo's own settings file, and the tool run from a folder that holds
# its picture. With a display the operator watches (and exits) the update;
# without one it runs under Xvfb, saves screenshots of the key screens, ends
# the tool the way the close box does (SIGTERM, which the tool turns into the
# same close request) and prints where the screenshots and the uploaded log
# are. Everything it starts is stopped at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Only what the demo needs: no Wine, cross compiler, analysers or packaging tools.
DEMO=1 WINDOWS=0 "$root/scripts/deps.sh"
# Only what the demo runs: the tool and the simulated unit, not the tests.
cmake -S "$root" -B "$root/build" >/dev/null
cmake --build "$root/build" --target vantorix-reflash vantorix-unit-sim -j"$(nproc)"

work=$(mktemp -d /tmp/vantorix-demo-XXXXXX)
shots="$work/screenshots"
mkdir -p "$shots" "$work/ftp-log/usr/log" "$work/run"
# The demo keeps its folder: it prints where the screenshots and the log are.
keep=1
source "$root/scripts/rig.sh"
rig_init

# Waits (up to $2 seconds) until the FTP command log holds $1 lines matching
# the pattern $3.
wait_ftp() {
  local count=$1 seconds=$2 pattern=$3 waited=0
  while [ "$(grep -c -E "$pattern" "$work/ftp-commands.log" 2>/dev/null || true)" -lt "$count" ]; do
    if [ -n "$tool_pid" ] && ! kill -0 "$tool_pid" 2>/dev/null; then return 1; fi
    sleep 0.5
    waited=$((waited + 1))
    [ "$waited" -lt $((seconds * 2)) ] || return 1
  done
}

# The helpers run in their own sessions, so that a Ctrl-C meant for the tool
# (which turns it into its close request and uploads the log) leaves the
# server running for that upload.

# Firmware tree and server. The passwords are made up for this run only, as
# is the maker's key that signs the tree (its public key goes in the settings).
rig_make_signing_key
/usr/bin/python3 "$root/scripts/make_firmware_tree.py" --out "$work/ftp-firmware" --page-rule \
  --sign "$work/signing/maker.key" >/dev/null
rig_start_ftp
echo "FTP server on $ftp_host:$ftp_port (firmware tree in $work/ftp-firmware)"

# The simulated unit, behind a fixed symlink that the settings name as COM3.
# Once written, each module reports the tree's version: the tool reads them
# back before it says the update is complete.
rig_start_sim --boot-area-pass --report "$work/unit-report.txt" \
  --memory-dir "$work" --written-version handset=4.20 --written-version lss=2.10 --written-version sensor=1.05
echo "Simulated unit on $work/com3 -> $(head -n1 "$work/unit.out")"

rig_write_settings
export VANTORIX_REFLASH_SETTINGS="$work/settings.ini"

cp "$root/assets/Vantorix.jpg" "$work/run/"
cd "$work/run"

if [ -n "${DISPLAY:-}" ]; then
  echo "Running the tool: watch the update, then press Exit."
  status=0
  "$root/build/vantorix-reflash" || status=$?
  echo "The tool ended with status $status."
else
  rig_start_xvfb 90 130

  "$root/build/vantorix-reflash" >"$work/tool.out" 2>&1 &
  tool_pid=$!
  shot() {
    import -window root "$shots/$1.png"
    echo "  screenshot: $shots/$1.png"
  }
  echo "Running the tool under Xvfb ($DISPLAY); this takes about two minutes."
  # The server's command log shows where the tool is: the catalogue is read
  # in the step that shows the versions, each firmware file just before its
  # module is written, and the version directories again after completion.
  if wait_ftp 1 120 'RETR Versions.txt'; then sleep 2; shot 1-versions-shown; fi
  if wait_ftp 1 300 'RETR LSS_'; then sleep 3; shot 2-programming; fi
  if wait_ftp 1 300 'RETR VR_'; then
    releases=$(grep -c -E 'CWD Release' "$work/ftp-commands.log" || true)
    if wait_ftp $((releases + 1)) 300 'CWD Release'; then sleep 1; shot 3-complete; fi
    # The unit's versions are read back, then the catalogue once more.
    if wait_ftp 2 120 'RETR Versions.txt'; then sleep 2; shot 4-up-to-date; fi
  fi
  # The close box's way out: the close request, the log upload, the end.
  kill -TERM "$tool_pid" 2>/dev/null || true
  status=0
  wait "$tool_pid" || status=$?
  tool_pid=""
  echo "The tool ended with status $status."
fi

# The unit writes its report and memory when it stops.
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
log=$(ls "$work/ftp-log/usr/log"/Log_*.txt 2>/dev/null | head -n1 || true)
echo
echo "Screenshots:      $shots"
echo "Uploaded log:     ${log:-(none)}"
[ -z "$log" ] || grep -E ' now [0-9]|update failed| not sent ' "$log" | sed 's/^/  /' || true
echo "Unit report:      $work/unit-report.txt"
echo "Unit memory:      $work/handset.bin lss.bin sensor.bin"
