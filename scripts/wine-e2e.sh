#!/usr/bin/env bash
# The Windows program end to end under Wine in Xvfb: a fresh Wine prefix, COM3
# mapped to the simulated unit's pseudo-terminal through dosdevices/com3, the
# local FTP server with the demo tree, the settings file in the prefix's
# %APPDATA%. First the serial primitives on their own (tests/windows/
# ComPortTest.cpp against terminals that send every byte back), then one
# complete three-module update: the connect help's quotation marks, the unit's
# serial number with bytes 0x80-0xFF, "Programming complete", the close request
# as the close box sends it, the uploaded log, and the unit's memory equal to
# the images. Every wait is bounded; exits non-zero with the cause on any
# miss, saves screenshots (and on failure the logs) in $WINE_E2E_OUT (default
# build-win/wine-e2e), and leaves no process behind.
#
# Needs scripts/build-windows.sh (build-win/) and the Linux build's simulated
# unit (build/vantorix-unit-sim).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
WINDOWS=1 "$root/scripts/deps.sh"
build_win=${BUILD_WIN:-$root/build-win}
out=${WINE_E2E_OUT:-$build_win/wine-e2e}
exe=$build_win/vantorix-reflash.exe
probe_exe=$build_win/vantorix-window-probe.exe
comtest_exe=$build_win/vantorix-comport-test.exe
trusttest_exe=$build_win/vantorix-local-trust-test.exe
sim=$root/build/vantorix-unit-sim
for f in "$exe" "$probe_exe" "$comtest_exe" "$trusttest_exe" "$sim"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "wine-e2e: $f missing: run scripts/build-windows.sh and scripts/build.sh build" >&2; exit 2; }
done

# Bounds, in seconds.
BOOT_S=300        # wineboot of a fresh prefix (10-60 s, longer on a busy machine)
WINE_CMD_S=120    # one short Wine program
CONNECT_S=180     # the window up, searching, with its connect help
VERSIONS_S=240    # the unit found and its versions shown
COMPLETE_S=900    # the three modules written (about two minutes unloaded)
CONFIRM_S=120     # the unit's versions read back: it is then up to date
CLOSE_S=120       # the close request granted
EXIT_S=180        # the log uploaded and the process ended

start=$(date +%s)
work=$(mktemp -d /tmp/vantorix-wine-XXXXXX)
rm -rf "$out"
mkdir -p "$out" "$work/run" "$work/expected"
source "$root/scripts/rig.sh"
rig_init
echo_pid=""

export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="

say() { echo "wine-e2e: $*"; }

shot() {
  if [ -n "${DISPLAY:-}" ] && import -window root -crop 1024x768+0+0 +repage "$out/$1.png" 2>/dev/null; then
    say "screenshot $out/$1.png"
  fi
}

wine_cleanup() {
  local status=$?
  if [ -d "$WINEPREFIX" ]; then
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    timeout 30 wineserver -w >/dev/null 2>&1 || true
    # The server's socket folder is named after the prefix's device and inode.
    local server_dir
    server_dir=/tmp/.wine-$(id -u)/server-$(stat -c '%D' "$WINEPREFIX")-$(printf '%x' "$(stat -c '%i' "$WINEPREFIX")")
    rm -rf "$server_dir"
  fi
  if [ -n "$echo_pid" ]; then kill "$echo_pid" 2>/dev/null || true; wait "$echo_pid" 2>/dev/null || true; fi
  rig_cleanup
  exit "$status"
}
trap wine_cleanup EXIT
trap 'exit 143' TERM INT

fail() {
  echo "wine-e2e: FAILED: $*" >&2
  shot failure
  for f in tool.out unit.out unit-report.txt ftp.out ftp-commands.log comport-test.out local-trust-test.out wineboot.out; do
    [ -f "$work/$f" ] && cp "$work/$f" "$out/"
  done
  say "logs kept in $out"
  exit 1
}

# A short Wine program, bounded; its output goes to $1.
wine_run() {
  local output=$1
  shift
  timeout -k 10 "$WINE_CMD_S" wine "$@" >"$output" 2>&1
}

probe() { timeout -k 10 $((WINE_CMD_S + ${2:-0})) wine "$probe_exe" "$@"; }

tool_alive() { [ -n "$tool_pid" ] && kill -0 "$tool_pid" 2>/dev/null; }

# Waits until a control of the tool's window shows the text (ASCII with
# \uXXXX escapes), in slices so that a tool that ended is noticed at once.
wait_text() {
  local seconds=$1 text=$2 deadline=$(($(date +%s) + $1))
  while :; do
    tool_alive || fail "the program ended while waiting for \"$text\" (exit status: see tool.out)"
    if probe wait-text 10 "$text" >"$work/probe.out" 2>&1; then return 0; fi
    [ "$(date +%s)" -lt "$deadline" ] || { cat "$work/probe.out" >&2; fail "the window did not show \"$text\" within $seconds s"; }
  done
}

rig_start_xvfb 140 179

# --- a fresh prefix -------------------------------------------------------------
say "fresh Wine prefix $WINEPREFIX"
timeout -k 10 "$BOOT_S" wineboot -i >"$work/wineboot.out" 2>&1 || fail "wineboot -i did not finish within $BOOT_S s"
# A virtual desktop: the window with Wine's own frame, and the program's exit
# status kept (set through the registry; "explorer /desktop" loses the status).
cat >"$work/desktop.reg" <<'EOF'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="1024x768"
EOF
wine_run "$work/regedit.out" regedit /S "$(winepath -w "$work/desktop.reg")" || fail "regedit of the virtual desktop"
# The desktop setting takes effect when the prefix's server starts anew.
timeout 60 wineserver -w || { timeout 30 wineserver -k || true; }
# Only the ports of this run: no automatic COM1 on the machine's /dev/ttyS0.
find "$WINEPREFIX/dosdevices" -maxdepth 1 -name 'com*' -exec rm -f {} +

# --- the serial primitives on their own ------------------------------------------
say "serial port primitives (COM3 and COM12 echo, COM7 missing)"
setsid /usr/bin/python3 "$root/scripts/pty_echo.py" --link "$work/echo3" --link "$work/echo12" --seconds 300 \
  >"$work/echo.out" 2>&1 &
echo_pid=$!
for _ in $(seq 100); do grep -q READY "$work/echo.out" 2>/dev/null && break; sleep 0.1; done
grep -q READY "$work/echo.out" || fail "the echo terminals did not start"
ln -sfn "$work/echo3" "$WINEPREFIX/dosdevices/com3"
ln -sfn "$work/echo12" "$WINEPREFIX/dosdevices/com12"
comtest_status=0
wine_run "$work/comport-test.out" "$comtest_exe" || comtest_status=$?
sed 's/^/  /' "$work/comport-test.out"
[ "$comtest_status" -eq 0 ] && grep -q '^[0-9]* passed, 0 failed' "$work/comport-test.out" ||
  fail "serial port primitives (status $comtest_status)"
kill "$echo_pid" 2>/dev/null || true
wait "$echo_pid" 2>/dev/null || true
echo_pid=""
rm -f "$WINEPREFIX/dosdevices/com12"

# --- settings rights and kept logs on their own ------------------------------------
say "settings rights and kept logs (access lists, LockFileEx, delete after close, three starts)"
mkdir -p "$work/modes"
for f in private:600 readable:644 changeable:666; do
  echo "[Server]" >"$work/modes/${f%%:*}.ini"
  chmod "${f##*:}" "$work/modes/${f%%:*}.ini"
done
trusttest_status=0
wine_run "$work/local-trust-test.out" "$trusttest_exe" "$(winepath -w "$work/modes")" || trusttest_status=$?
sed 's/^/  /' "$work/local-trust-test.out"
[ "$trusttest_status" -eq 0 ] && grep -q '^[0-9]* passed, 0 failed' "$work/local-trust-test.out" ||
  fail "settings rights and kept logs (status $trusttest_status)"

# --- server, settings, unit link -------------------------------------------------
rig_make_tree
rig_start_ftp
[ -n "${ftp_port:-}" ] || fail "the FTP server did not start"
rig_write_settings
appdata=$(timeout -k 10 "$WINE_CMD_S" wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r') || fail "no %APPDATA% from Wine"
appdata_unix=$(winepath -u "$appdata")
mkdir -p "$appdata_unix/vantorix-reflash"
# The same file as on Linux; its [Serial] device paths mean nothing on Windows.
cp "$work/settings.ini" "$appdata_unix/vantorix-reflash/settings.ini"
say "settings in $appdata\\vantorix-reflash\\settings.ini"
# COM3 leads to the unit's link, which exists once the unit runs.
ln -sfn "$work/com3" "$WINEPREFIX/dosdevices/com3"

# --- the update --------------------------------------------------------------------
cp "$root/assets/Vantorix.jpg" "$work/run/"
cd "$work/run"
say "starting the program"
timeout -k 10 $((CONNECT_S + VERSIONS_S + COMPLETE_S + CLOSE_S + EXIT_S)) wine "$exe" >"$work/tool.out" 2>&1 &
tool_pid=$!

# No unit yet: the search with its help, whose quotation marks are the code
# page's curly ones.
wait_text "$CONNECT_S" 'Connecting'
wait_text 30 '\u201cDownload VCP\u201d for Windows'
wait_text 30 '\u2018Silicon Labs CP210x'
shot 1-connecting

# The unit, whose Handset serial number holds bytes of the upper half.
serial=$'SN-\xa7\x93\xe9\xff\x80\x94'
serial_shown='SN-\u00a7\u201c\u00e9\u00ff\u20ac\u201d'
# Once written, each module reports the tree's version.
rig_start_sim --boot-area-pass --memory-dir "$work" --report "$work/unit-report.txt" --serial "handset=$serial" \
  --written-version handset=4.20 --written-version lss=2.10 --written-version sensor=1.05
[ -e "$work/com3" ] || fail "the simulated unit did not start"
say "unit on COM3 -> $(readlink "$work/com3")"

wait_text "$VERSIONS_S" "$serial_shown"
shot 2-versions
say "versions shown, serial number as the code page has it"
wait_text "$COMPLETE_S" 'Programming complete.'
shot 3-complete
say "Programming complete after $(($(date +%s) - start)) s"
wait_text "$CONFIRM_S" 'Your software is up to date.'
say "the unit's versions read back: up to date"

# The close box's request, then the log upload and the end.
probe close "$CLOSE_S" >"$work/probe.out" 2>&1 || { cat "$work/probe.out" >&2; fail "the close request was not granted within $CLOSE_S s"; }
waited=0
while tool_alive; do
  sleep 1
  waited=$((waited + 1))
  [ "$waited" -lt "$EXIT_S" ] || fail "the program did not end within $EXIT_S s of the close request"
done
status=0
wait "$tool_pid" || status=$?
tool_pid=""
[ "$status" -eq 0 ] || fail "the program ended with status $status"
say "closed, exit status 0"

log=$(ls "$work/ftp-log/usr/log"/Log_*.txt 2>/dev/null | head -n1 || true)
[ -n "$log" ] || fail "no log was uploaded"
cp "$log" "$out/"
LC_ALL=C grep -q -F -- "Serial Number: $serial" "$log" || fail "the uploaded log lacks the serial number's bytes"
for line in "Handset now 4.20" "LSS Module now 2.10" "Sensor Module now 1.05"; do
  grep -q -F -- "$line" "$log" || fail "the uploaded log lacks \"$line\""
done
say "log uploaded: $(basename "$log"), with the serial number's bytes and the versions confirmed"

# The unit writes its memory when it stops.
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
for module in handset lss sensor; do
  cmp -s "$work/expected/$module.bin" "$work/$module.bin" || fail "the $module memory differs from its image"
done
say "unit memory equals the images (handset, lss, sensor)"
say "passed in $(($(date +%s) - start)) s"
