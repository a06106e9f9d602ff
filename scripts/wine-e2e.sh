#!/usr/bin/env bash
# The Windows program end to end under Wine in Xvfb: a fresh Wine prefix, the
# local FTP server with the demo tree, the settings file in the prefix's
# %APPDATA%. First the main window with every instruction and cause it can
# give and the longest versions, at 100 %, 125 % and 150 % display scaling
# (tests/windows/WindowFitProbe.cpp; a screenshot of each in $WINE_E2E_OUT/fit), then
# the serial layer on its own (tests/windows/ComPortTest.cpp
# against terminals that send every byte back, one of them pulled out, and the
# device list), then one complete three-module update with the unit's cable
# plugged in after the start as COM23: the pseudo-terminal mapped through
# dosdevices/com23, and the device announced as Windows does for a CP210x
# cable (its device key with name and USB id, and the serial device map). It
# checks the connect help's quotation marks, the unit's
# serial number with bytes 0x80-0xFF, "Programming complete", the close request
# as the close box sends it, the uploaded log, and the unit's memory equal to
# the images. The Windows user is "J\u00fcrgen" (Wine names the profile
# folder after $USER), so every file the program keeps (settings, the live
# and kept logs, the service history, the installed program) lies under a
# folder outside ASCII. A second, short start is asked to close from outside
# in the middle of a module's write (taskkill without /f, then a log-off):
# both are held off, the module is written whole, and the program ends by
# itself after it. Every wait is bounded; exits non-zero with the cause on any
# miss, saves screenshots (and on failure the logs) in $WINE_E2E_OUT (default
# build-win/wine-e2e), and leaves no process behind.
#
# The program is the one the MSI installs: installed silently for the user
# (msiexec /i ... /qn), started from %LOCALAPPDATA%\Programs\vantorix-reflash,
# and uninstalled at the end (msiexec /x ... /qn), after which only the user's
# settings and logs remain.
#
# Needs scripts/build-windows.sh (build-win/, dist/*.msi) and the Linux build's
# simulated unit (build/vantorix-unit-sim).
#
# --serial-only: only the serial layer's parts (the primitives and the search
# finding COM23), which need no more than the two test programs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
SERIAL_ONLY=0
[ "${1:-}" = "--serial-only" ] && SERIAL_ONLY=1
WINDOWS=1 "$root/scripts/deps.sh"
build_win=${BUILD_WIN:-$root/build-win}
out=${WINE_E2E_OUT:-$build_win/wine-e2e}
exe=$build_win/vantorix-reflash.exe
probe_exe=$build_win/vantorix-window-probe.exe
fit_exe=$build_win/vantorix-window-fit.exe
comtest_exe=$build_win/vantorix-comport-test.exe
trusttest_exe=$build_win/vantorix-local-trust-test.exe
ftptls_exe=$build_win/vantorix-ftp-tls-test.exe
linux_tls_test=$root/build/vantorix-ftp-tls-test
search_exe=$build_win/vantorix-port-search-test.exe
sim=$root/build/vantorix-unit-sim
msi=$root/dist/vantorix-reflash-$(cat "$build_win/version.txt" 2>/dev/null || true)-win64.msi
needed=("$comtest_exe" "$search_exe" "$sim")
[ "$SERIAL_ONLY" -eq 1 ] || needed+=("$msi" "$probe_exe" "$fit_exe" "$trusttest_exe" "$ftptls_exe" "$linux_tls_test")
for f in "${needed[@]}"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "wine-e2e: $f missing: run scripts/build-windows.sh and scripts/build.sh build" >&2; exit 2; }
done

# Bounds, in seconds.
BOOT_S=300        # wineboot of a fresh prefix (10-60 s, longer on a busy machine)
WINE_CMD_S=120    # one short Wine program
FIT_S=180         # the window with every text at one display scaling
CONNECT_S=180     # the window up, searching, with its connect help
VERSIONS_S=240    # the unit found and its versions shown
COMPLETE_S=900    # the three modules written and their versions read back (about
                  # two and a half minutes unloaded)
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
# The profile folder C:\users\J\u00fcrgen: Wine takes the user's name from $USER.
export USER=$'J\xc3\xbcrgen'
profile_unix=$WINEPREFIX/drive_c/users/$USER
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
  for p in $echo_pid ${echo12_pid:-}; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rig_cleanup
  exit "$status"
}
trap wine_cleanup EXIT
trap 'exit 143' TERM INT

fail() {
  echo "wine-e2e: FAILED: $*" >&2
  shot failure
  for f in tool.out unit.out unit-report.txt ftp.out ftp-commands.log comport-test.out search.out local-trust-test.out ftp-tls-test.out ftp-tls-commands.log ftp-downgrade-test.out relay-record wineboot.out; do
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

# msiexec without user interface, with its own log and the installer's
# warnings; a failure shows its status, the installer's last words and the
# Wine processes still running (a file in use ends an upgrade).
msi_try() {
  local name=$1 status=0
  shift
  WINEDEBUG=-all,err+msi,warn+msi timeout -k 10 "$WINE_CMD_S" wine msiexec "$@" /qn /l*v "$(winepath -w "$work/msi-$name.log")" \
    >"$work/msi-$name.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] && return 0
  echo "msiexec $* ended with status $status (124: not within $WINE_CMD_S s)" >&2
  tail -n 40 "$work/msi-$name.out" >&2
  [ -f "$work/msi-$name.log" ] && tr -d '\0\r' <"$work/msi-$name.log" |
    grep -i -E 'error|return value 3|fail|in use|reboot|1618|1603' | tail -n 40 >&2
  ps -eo pid,etimes,args | grep -i -E '\.exe|wineserver' | grep -v grep >&2 || true
  cp "$work/msi-$name.out" "$work/msi-$name.log" "$out/" 2>/dev/null || true
  return 1
}
msi_run() { msi_try "$@" || fail "msiexec ($1) ${*:2}"; }

probe() { timeout -k 10 $((WINE_CMD_S + ${2:-0})) wine "$probe_exe" "$@"; }

# The number of lines of a file when every one ends in CR LF (none doubled), else "no".
crlf_lines() {
  /usr/bin/python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
lines = data.count(b"\n")
ok = lines > 0 and data.count(b"\r\n") == lines and b"\r\r\n" not in data
print(lines if ok else "no")' "$1"
}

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

# --- every instruction and cause shown whole at 100 %, 125 % and 150 % ---------
# On the Xvfb screen itself (the virtual desktop below is too small for the
# window at 150 %): one start of the window per display scaling, set as
# Windows keeps it (the user's LogPixels), back to 100 % afterwards.
if [ "$SERIAL_ONLY" -eq 0 ]; then
  mkdir -p "$out/fit"
  for dpi in 96 120 144; do
    scale=$((dpi * 100 / 96))
    wine_run "$work/reg.out" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f ||
      fail "reg add LogPixels $dpi"
    timeout 60 wineserver -w || { timeout 30 wineserver -k || true; }
    fit_status=0
    timeout -k 10 "$FIT_S" wine "$fit_exe" "scale-$scale" >"$work/fit-$scale.out" 2>&1 &
    fit_pid=$!
    # The screenshot while the window holds its longest texts.
    for _ in $(seq $((FIT_S * 10))); do
      grep -q 'holding the screen' "$work/fit-$scale.out" 2>/dev/null && { sleep 1; break; }
      kill -0 "$fit_pid" 2>/dev/null || break
      sleep 0.1
    done
    import -window root "$out/fit/scale-$scale.png" 2>/dev/null || say "no screenshot at $scale %"
    wait "$fit_pid" || fit_status=$?
    sed -i 's/\r$//' "$work/fit-$scale.out"
    cp "$work/fit-$scale.out" "$out/fit/"
    grep -q "^scale-$scale: $dpi dpi" "$work/fit-$scale.out" ||
      { cat "$work/fit-$scale.out" >&2; fail "the window did not take the display scaling $scale % ($dpi dpi)"; }
    [ "$fit_status" -eq 0 ] || { grep -v ': whole$' "$work/fit-$scale.out" >&2; fail "texts not shown whole at $scale % (status $fit_status); screenshot in $out/fit"; }
    say "every instruction, cause and version shown whole at $scale % ($(grep -c ': whole$' "$work/fit-$scale.out") screens, $(sed -n "s/^scale-$scale: $dpi dpi.*window //p" "$work/fit-$scale.out"))"
  done
  wine_run "$work/reg.out" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f ||
    fail "reg add LogPixels 96"
  timeout 60 wineserver -w || { timeout 30 wineserver -k || true; }
fi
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

# The device of a CP210x cable on COM23 as Windows enters it: its device key
# (class Ports, name, USB id 10C4:EA60, port name) and the serial device map.
# With "-" the same entries are taken away again.
com23_reg() {
  local file=$work/com23$1.reg key='HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\USB\VID_10C4&PID_EA60\0001'
  if [ "$1" = "-" ]; then
    printf 'REGEDIT4\n\n[-%s]\n\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"\\\\Device\\\\Silabser0"=-\n' \
      "$key" >"$file"
  else
    cat >"$file" <<EOREG
REGEDIT4

[$key]
"ClassGUID"="{4d36e978-e325-11ce-bfc1-08002be10318}"
"FriendlyName"="Silicon Labs CP210x USB to UART Bridge (COM23)"
"HardwareID"=hex(7):55,00,53,00,42,00,5c,00,56,00,49,00,44,00,5f,00,31,00,30,00,43,00,34,00,26,00,50,00,49,00,44,00,5f,00,45,00,41,00,36,00,30,00,00,00,00,00

[$key\\Device Parameters]
"PortName"="COM23"

[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]
"\\\\Device\\\\Silabser0"="COM23"
EOREG
  fi
  wine_run "$work/regedit.out" regedit /S "$(winepath -w "$file")"
}

# --- the serial layer on its own ----------------------------------------------------
say "serial layer (COM3 and COM12 echo, COM12 pulled out, COM7 missing, COM23 listed)"
setsid /usr/bin/python3 "$root/scripts/pty_echo.py" --link "$work/echo3" --seconds 300 >"$work/echo.out" 2>&1 &
echo_pid=$!
setsid /usr/bin/python3 "$root/scripts/pty_echo.py" --link "$work/echo12" --seconds 300 >"$work/echo12.out" 2>&1 &
echo12_pid=$!
ready() { [ "$(cat "$work/echo.out" "$work/echo12.out" 2>/dev/null | grep -c READY)" -eq 2 ]; }
for _ in $(seq 100); do ready && break; sleep 0.1; done
ready || fail "the echo terminals did not start"
ln -sfn "$work/echo3" "$WINEPREFIX/dosdevices/com3"
ln -sfn "$work/echo12" "$WINEPREFIX/dosdevices/com12"
com23_reg "" || fail "regedit of the COM23 device"
comtest_status=0
timeout -k 10 "$WINE_CMD_S" wine "$comtest_exe" >"$work/comport-test.out" 2>&1 &
comtest_pid=$!
# "PULL COM12": its far end goes, as a USB adapter pulled out.
for _ in $(seq 600); do grep -q '^PULL COM12' "$work/comport-test.out" 2>/dev/null && break; sleep 0.1; done
kill "$echo12_pid" 2>/dev/null || true
wait "$echo12_pid" 2>/dev/null || true
echo12_pid=""
wait "$comtest_pid" || comtest_status=$?
sed 's/^/  /' "$work/comport-test.out"
[ "$comtest_status" -eq 0 ] && grep -q '^[0-9]* passed, 0 failed' "$work/comport-test.out" ||
  fail "serial layer (status $comtest_status)"
kill "$echo_pid" 2>/dev/null || true
wait "$echo_pid" 2>/dev/null || true
echo_pid=""
rm -f "$WINEPREFIX/dosdevices/com12" "$WINEPREFIX/dosdevices/com3"
com23_reg - || fail "regedit taking the COM23 device away"

# --- the search finds a cable plugged in after its start ---------------------------
say "search: the unit plugged in as COM23 while the search runs"
timeout -k 10 "$WINE_CMD_S" wine "$search_exe" 90 >"$work/search.out" 2>&1 &
search_pid=$!
for _ in $(seq 600); do grep -q '^SEARCHING' "$work/search.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^SEARCHING' "$work/search.out" || fail "the search test did not start"
sleep 2
rig_start_sim
[ -e "$work/com3" ] || fail "the simulated unit did not start"
ln -sfn "$work/com3" "$WINEPREFIX/dosdevices/com23"
com23_reg "" || fail "regedit of the COM23 device"
search_status=0
wait "$search_pid" || search_status=$?
sed 's/^/  /' "$work/search.out"
[ "$search_status" -eq 0 ] || fail "the search did not find the unit on COM23 (status $search_status)"
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
rm -f "$WINEPREFIX/dosdevices/com23" "$work/com3"
com23_reg - || fail "regedit taking the COM23 device away"
if [ "$SERIAL_ONLY" -eq 1 ]; then
  say "serial layer passed in $(($(date +%s) - start)) s"
  exit 0
fi

# --- settings rights and kept logs on their own ------------------------------------
say "settings rights, CA files and kept logs (access lists, LockFileEx, delete after close, three starts, hard links)"
mkdir -p "$work/modes"
for f in private:600 readable:644 changeable:666; do
  echo "[Server]" >"$work/modes/${f%%:*}.ini"
  chmod "${f##*:}" "$work/modes/${f%%:*}.ini"
done
# CA files are judged as the settings file.
for f in private:600 changeable:666; do
  printf -- '-----BEGIN CERTIFICATE-----\nTEST\n-----END CERTIFICATE-----\n' >"$work/modes/ca-${f%%:*}.pem"
  chmod "${f##*:}" "$work/modes/ca-${f%%:*}.pem"
done
trusttest_status=0
wine_run "$work/local-trust-test.out" "$trusttest_exe" "$(winepath -w "$work/modes")" || trusttest_status=$?
sed 's/^/  /' "$work/local-trust-test.out"
[ "$trusttest_status" -eq 0 ] && grep -q '^[0-9]* passed, 0 failed' "$work/local-trust-test.out" ||
  fail "settings rights and kept logs (status $trusttest_status)"

# --- the server side over TLS on its own --------------------------------------------
# OpenSSL, as on Linux, against a TLS-only server whose certificate the
# dealer's CA signed for "localhost" and 127.0.0.1: a file by the server's
# name and by its address, a name list ended by the server's close_notify,
# refusals with another CA and with the Windows store alone, and a log
# uploaded in the ASCII type by the Windows and by the Linux build of the
# same test program: the server keeps the line ends as sent, and the two
# uploads must be the same bytes with CR LF at every line end. Then a
# self-signed server and one signed by another CA: refused before USER,
# with CaFile and without it.
say "server side over TLS (OpenSSL, CaFile or the Windows store, protected data connections)"
tls_start=$(date +%s)
# The tree signed by a maker's key made for this run; the program's settings
# carry its public key, so the update below is verified.
rig_make_signing_key
rig_make_tree --page-rule --sign "$work/signing/maker.key"
rig_make_certificates || fail "openssl could not make the test certificates (see $work/tls/openssl.out)"
(cd "$work/tls" &&
  openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.pem -days 2 -subj /CN=Other-CA &&
  openssl req -newkey rsa:2048 -nodes -keyout foreign.key -out foreign.csr -subj /CN=127.0.0.1 &&
  openssl x509 -req -in foreign.csr -CA other-ca.pem -CAkey other-ca.key -CAcreateserial -days 2 \
    -extfile server.ext -out foreign.pem &&
  openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 -subj /CN=localhost \
    -addext 'subjectAltName=IP:127.0.0.1,DNS:localhost') >>"$work/tls/openssl.out" 2>&1 ||
  fail "openssl could not make the other CA and the untrusted servers' certificates"
rig_start_ftp --tls-cert "$work/tls/server.pem" --tls-key "$work/tls/server.key" --tls-required --keep-line-ends
[ -n "${ftp_port:-}" ] || fail "the TLS FTP server did not start"
tls_ftp_pid=${pids[-1]}
tls_file=$(cd "$work/ftp-firmware" && find firmware -name '*.hex' | sort | head -n1)
[ -n "$tls_file" ] || fail "no firmware file in the tree"
# A log's text as the program hands it over (LF only; bytes of the upper
# half; a CR LF from the unit's reply within it).
printf 'VANTORIX Reprogramming Application v4.16\nFri Jan  1 00:00:00 2027\n\nSerial Number: SN-\xa7\x93\xe9\xff\x80\x94\nOK003C\nFail, Resending\nlast line\n' \
  >"$work/tls/log.txt"
ftptls_status=0
VANTORIX_FTP_FIRMWARE_PASSWORD=$fw_password VANTORIX_FTP_LOG_PASSWORD=$log_password \
  wine_run "$work/ftp-tls-test.out" "$ftptls_exe" good "localhost:$ftp_port" "127.0.0.1:$ftp_port" \
  "$(winepath -w "$work/tls/ca.pem")" "$(winepath -w "$work/tls/other-ca.pem")" "$(dirname "$tls_file")" \
  "$(basename "$tls_file")" "$(winepath -w "$work/ftp-firmware/$tls_file")" Log_tls_windows.txt \
  "$(winepath -w "$work/tls/log.txt")" || ftptls_status=$?
sed 's/^/  /' "$work/ftp-tls-test.out"
[ "$ftptls_status" -eq 0 ] && grep -q '^[0-9]* passed, 0 failed' "$work/ftp-tls-test.out" ||
  fail "server side over TLS (status $ftptls_status)"
linux_status=0
VANTORIX_FTP_FIRMWARE_PASSWORD=$fw_password VANTORIX_FTP_LOG_PASSWORD=$log_password \
  timeout -k 10 "$WINE_CMD_S" "$linux_tls_test" good "localhost:$ftp_port" "127.0.0.1:$ftp_port" "$work/tls/ca.pem" \
  "$work/tls/other-ca.pem" "$(dirname "$tls_file")" "$(basename "$tls_file")" "$work/ftp-firmware/$tls_file" \
  Log_tls_linux.txt "$work/tls/log.txt" >"$work/ftp-tls-test-linux.out" 2>&1 || linux_status=$?
[ "$linux_status" -eq 0 ] ||
  { cat "$work/ftp-tls-test-linux.out" >&2; fail "the Linux build of the TLS test (status $linux_status)"; }
windows_log=$work/ftp-log/usr/log/Log_tls_windows.txt
linux_log=$work/ftp-log/usr/log/Log_tls_linux.txt
sed 's/$/\r/' "$work/tls/log.txt" >"$work/tls/log-crlf.txt"
cmp -s "$windows_log" "$work/tls/log-crlf.txt" ||
  fail "the log uploaded by the Windows build does not end every line in CR LF: $(od -c "$windows_log" | head -n 4)"
cmp -s "$windows_log" "$linux_log" ||
  fail "the Windows and the Linux build's uploads of the same log differ: $(cmp "$windows_log" "$linux_log" 2>&1)"
say "one log uploaded by both builds: the same $(wc -c <"$linux_log") bytes, CR LF at all $(wc -l <"$work/tls/log.txt") lines"
grep -q ' PROT P' "$work/ftp-commands.log" || fail "the data connections over TLS were not protected"
kill "$tls_ftp_pid" 2>/dev/null || true
wait "$tls_ftp_pid" 2>/dev/null || true
rm -f "$windows_log" "$linux_log"
mv "$work/ftp-commands.log" "$work/ftp-tls-commands.log"

# Servers that no trusted CA vouches for, with the same accounts: never
# given a user name, let alone a password.
for untrusted in self foreign; do
  VANTORIX_FTP_FIRMWARE_PASSWORD=$fw_password VANTORIX_FTP_LOG_PASSWORD=$log_password \
    setsid /usr/bin/python3 "$root/scripts/ftp_server.py" --firmware-home "$work/ftp-firmware" \
    --log-home "$work/ftp-log" --log-user logs --command-log "$work/ftp-$untrusted-commands.log" \
    --tls-cert "$work/tls/$untrusted.pem" --tls-key "$work/tls/$untrusted.key" --tls-required \
    >"$work/ftp-$untrusted.out" 2>&1 &
  untrusted_pid=$!
  pids+=($untrusted_pid)
  for _ in $(seq 100); do grep -q LISTENING "$work/ftp-$untrusted.out" 2>/dev/null && break; sleep 0.1; done
  untrusted_port=$(sed -n 's/^LISTENING [^ ]* //p' "$work/ftp-$untrusted.out")
  [ -n "$untrusted_port" ] || fail "the $untrusted TLS server did not start"
  untrusted_status=0
  wine_run "$work/ftp-tls-$untrusted.out" "$ftptls_exe" refused "127.0.0.1:$untrusted_port" \
    "$(winepath -w "$work/tls/ca.pem")" || untrusted_status=$?
  sed 's/^/  /' "$work/ftp-tls-$untrusted.out"
  [ "$untrusted_status" -eq 0 ] || fail "the $untrusted server was not refused (status $untrusted_status)"
  grep -q ' AUTH TLS' "$work/ftp-$untrusted-commands.log" || fail "the $untrusted server was never asked for TLS"
  ! grep -q -E ' (USER|PASS)' "$work/ftp-$untrusted-commands.log" ||
    fail "the $untrusted server got a login: $(grep -E ' (USER|PASS)' "$work/ftp-$untrusted-commands.log" | head -n1)"
  kill "$untrusted_pid" 2>/dev/null || true
  wait "$untrusted_pid" 2>/dev/null || true
done
say "a self-signed server and one signed by another CA refused before USER, with CaFile and without"
say "server side over TLS passed in $(($(date +%s) - tls_start)) s"
# The next server's LISTENING line, not this one's.
rm -f "$work/ftp.out"
ftp_port=""

# --- someone on the path: no TLS offered, PROT P refused ---------------------------
# A relay that answers AUTH TLS with 500 (and records what the program sends),
# and a server that refuses PROT P behind a relay swapping clear data bytes.
# CaFile set under Tls=auto: no USER or PASS crosses, no byte is taken.
say "TLS downgrade on the path (a 500 to AUTH TLS, a refused PROT P)"
downgrade_start=$(date +%s)
rm -f "$work/relay-record"
rig_start_ftp --tls-cert "$work/tls/server.pem" --tls-key "$work/tls/server.key" \
  --relay auth=500 --relay "record=$work/relay-record"
[ -n "${ftp_port:-}" ] || fail "the FTP server behind the relay did not start"
relay_port=$ftp_port
relay_pid=${pids[-1]}
rm -f "$work/ftp.out"
ftp_port=""
rig_start_ftp --tls-cert "$work/tls/server.pem" --tls-key "$work/tls/server.key" --refuse PROT --relay swap
[ -n "${ftp_port:-}" ] || fail "the FTP server refusing PROT P did not start"
noprot_port=$ftp_port
noprot_pid=${pids[-1]}
downgrade_status=0
VANTORIX_FTP_FIRMWARE_PASSWORD=$fw_password VANTORIX_FTP_LOG_PASSWORD=$log_password \
  wine_run "$work/ftp-downgrade-test.out" "$ftptls_exe" downgrade "localhost:$relay_port" "localhost:$noprot_port" \
  "$(winepath -w "$work/tls/ca.pem")" "$(dirname "$tls_file")" "$(basename "$tls_file")" || downgrade_status=$?
sed 's/^/  /' "$work/ftp-downgrade-test.out"
[ "$downgrade_status" -eq 0 ] && grep -q '^[0-9]* passed, 0 failed' "$work/ftp-downgrade-test.out" ||
  fail "TLS downgrade on the path (status $downgrade_status)"
grep -q 'AUTH TLS' "$work/relay-record" || fail "the relay saw no AUTH TLS"
! grep -aqE 'USER|PASS' "$work/relay-record" || fail "a user name or password crossed the relay in clear"
kill "$relay_pid" "$noprot_pid" 2>/dev/null || true
wait "$relay_pid" "$noprot_pid" 2>/dev/null || true
rm -f "$work/ftp.out"
mv "$work/ftp-commands.log" "$work/ftp-downgrade-commands.log"
say "TLS downgrade on the path passed in $(($(date +%s) - downgrade_start)) s"

# --- server, settings, unit link -------------------------------------------------
# The server speaks TLS only, named by its IP address (its certificate names
# 127.0.0.1), and the program must verify it against the dealer's CA given
# as CaFile under C:\users\J\u00fcrgen (Tls=required); the uploads keep
# the line ends they came with. WINE_E2E_TLS=0 runs the same update over
# plain FTP.
if [ "${WINE_E2E_TLS:-1}" = 1 ]; then
  rig_start_ftp --tls-cert "$work/tls/server.pem" --tls-key "$work/tls/server.key" --tls-required --keep-line-ends
else
  rig_start_ftp --keep-line-ends
fi
[ -n "${ftp_port:-}" ] || fail "the FTP server did not start"
rig_write_settings
# (Named here, not asked of "cmd": its output is in the console's code page.)
appdata="C:\\users\\$USER\\AppData\\Roaming"
appdata_unix=$profile_unix/AppData/Roaming
[ -d "$appdata_unix" ] || fail "no profile folder $profile_unix: Wine did not take the user name from \$USER"
mkdir -p "$appdata_unix/vantorix-reflash"
# The same file as on Linux without its [Serial] device paths: the program
# finds the cable by itself.
sed '/^\[Serial\]/,$d' "$work/settings.ini" >"$appdata_unix/vantorix-reflash/settings.ini"
if [ "${WINE_E2E_TLS:-1}" = 1 ]; then
  cp "$work/tls/ca.pem" "$appdata_unix/vantorix-reflash/dealer-ca.pem"
  # Into [Server], whatever sections follow it (the path goes through the
  # environment: awk would take its backslashes as escapes).
  CA_LINE="CaFile=$appdata\\vantorix-reflash\\dealer-ca.pem" awk \
    '{ print } /^\[Server\]$/ { print "Tls=required"; print ENVIRON["CA_LINE"] }' \
    "$appdata_unix/vantorix-reflash/settings.ini" >"$work/settings-tls.ini"
  grep -q '^CaFile=' "$work/settings-tls.ini" || fail "no [Server] section in the settings for Tls and CaFile"
  mv "$work/settings-tls.ini" "$appdata_unix/vantorix-reflash/settings.ini"
fi
# Private as an operator's own profile keeps it: Wine gives a file the access
# list its mode bits say, and one that Everyone may read gives no server.
chmod 700 "$appdata_unix/vantorix-reflash"
chmod 600 "$appdata_unix/vantorix-reflash/settings.ini"
[ ! -f "$appdata_unix/vantorix-reflash/dealer-ca.pem" ] || chmod 600 "$appdata_unix/vantorix-reflash/dealer-ca.pem"
# A log an earlier run could not send, kept where the program keeps them.
kept_mark="kept by an earlier run $(date +%s)"
printf 'Log of an earlier run\r\n%s\r\n' "$kept_mark" >"$appdata_unix/vantorix-reflash/Log_unsent_20261215-100000.txt"
chmod 600 "$appdata_unix/vantorix-reflash/Log_unsent_20261215-100000.txt"
say "settings in $appdata\\vantorix-reflash\\settings.ini"

# --- the install ------------------------------------------------------------------
msi_run install /i "$(winepath -w "$msi")"
localappdata="C:\\users\\$USER\\AppData\\Local"
installed=$profile_unix/AppData/Local/Programs/vantorix-reflash
exe=$installed/vantorix-reflash.exe
for f in vantorix-reflash.exe Vantorix.jpg README.txt; do
  [ -f "$installed/$f" ] || fail "the MSI did not install $f into $localappdata\\Programs\\vantorix-reflash"
done
shortcut=$(find "$WINEPREFIX/drive_c/users" -name 'VANTORIX Reprogramming Application.lnk' | head -n1)
[ -n "$shortcut" ] || fail "the MSI made no Start-menu entry"
installed_apps() { timeout -k 10 "$WINE_CMD_S" wine uninstaller --list 2>/dev/null | tr -d '\r'; }
installed_apps | grep -q '|||VANTORIX Reprogramming Application$' || fail "no entry under installed apps"
say "installed per user into $localappdata\\Programs\\vantorix-reflash, Start-menu entry ${shortcut#"$WINEPREFIX/"}"
# The libraries built in, as a dealer asks for them.
wine_run "$work/version.out" "$exe" --version || fail "vantorix-reflash --version failed: $(cat "$work/version.out")"
tr -d '\r' <"$work/version.out" | sed 's/^/  /'
for library in '^libcurl 7\.' '^TLS: OpenSSL 3\.' '^SQLite 3\.' '^wxWidgets 3\.2'; do
  grep -q -E "$library" "$work/version.out" || fail "--version names no ${library#^}"
done

# --- the update --------------------------------------------------------------------
# The picture comes from beside the installed program.
cd "$work/run"
say "starting the installed program"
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
# The cable plugged in while the program searches: COM23 appears.
ln -sfn "$work/com3" "$WINEPREFIX/dosdevices/com23"
com23_reg "" || fail "regedit of the COM23 device"
say "unit plugged in as COM23 -> $(readlink "$work/com3")"

wait_text "$VERSIONS_S" "$serial_shown"
shot 2-versions
say "versions shown, serial number as the code page has it"
# Shown only once the unit's versions read back as written.
wait_text "$COMPLETE_S" 'Programming complete.'
shot 3-complete
say "Programming complete after $(($(date +%s) - start)) s, the unit's versions read back"
# The run's live log, kept on the PC until the upload at the end, reads
# as the uploaded one: CR LF at every line.
live_log=$(ls -t "$appdata_unix/vantorix-reflash"/Log_unsent_*.txt 2>/dev/null | head -n1 || true)
[ -n "$live_log" ] || fail "no live log in $appdata\\vantorix-reflash while the program runs"
live_lines=$(crlf_lines "$live_log")
[ "$live_lines" != no ] || fail "the live log $(basename "$live_log") has a line without CR LF"
say "the live log on the PC: CR LF at all $live_lines lines"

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

log=$(grep -l -F "Serial Number" "$work/ftp-log/usr/log"/Log_*.txt 2>/dev/null | head -n1 || true)
[ -n "$log" ] || fail "no log was uploaded"
if [ "${WINE_E2E_TLS:-1}" = 1 ]; then
  # Every login went over TLS (the server refuses any other) with protected data.
  grep -q ' AUTH TLS' "$work/ftp-commands.log" || fail "the program never asked for TLS"
  grep -q ' PROT P' "$work/ftp-commands.log" || fail "the data connections were not protected"
  say "over TLS at 127.0.0.1: the server's certificate verified by OpenSSL against $appdata\\vantorix-reflash\\dealer-ca.pem"
fi
log_lines=$(crlf_lines "$log")
[ "$log_lines" != no ] || fail "the uploaded log $(basename "$log") has a line without CR LF (or a doubled CR)"
say "the uploaded log: CR LF at all $log_lines lines"
grep -q -l -F "$kept_mark" "$work/ftp-log/usr/log"/*.txt 2>/dev/null ||
  fail "the log kept by an earlier run in $appdata\\vantorix-reflash was not sent"
[ ! -e "$appdata_unix/vantorix-reflash/Log_unsent_20261215-100000.txt" ] || fail "the sent kept log stayed on the PC"
# Nothing about an unreadable file or a path in the wrong code page.
for line in "cannot be read" "could not be uploaded nor kept" "cannot be kept" $'J\xc3\x83\xc2\xbc' $'J\xc3\xbc'; do
  ! LC_ALL=C grep -q -F -- "$line" "$log" || fail "the uploaded log has \"$line\": $(LC_ALL=C grep -F -- "$line" "$log" | head -n1)"
done
# The history in the user's own folder, no other folder made beside it.
history_file=$profile_unix/AppData/Local/vantorix-reflash/history.sqlite3
[ -s "$history_file" ] || fail "no service history in $localappdata\\vantorix-reflash"
if command -v sqlite3 >/dev/null; then
  rows=$(sqlite3 "file:$history_file?mode=ro" 'SELECT COUNT(*) FROM sqlite_master' 2>/dev/null || echo 0)
  [ "${rows:-0}" -gt 0 ] || fail "the service history in $history_file holds no table"
fi
users=$(ls "$WINEPREFIX/drive_c/users" | sort | tr '\n' ' ')
[ "$users" = "$(printf '%s\n' Public "$USER" | sort | tr '\n' ' ')" ] || fail "folders beside the user's own: $users"
say "settings, logs (one kept from earlier, sent) and history under C:\\users\\$USER"
cp "$log" "$out/"
LC_ALL=C grep -q -F -- "Serial Number: $serial" "$log" || fail "the uploaded log lacks the serial number's bytes"
for line in "Serial port found: Silicon Labs CP210x USB to UART Bridge (COM23)" "Port 23 opened" \
  "Handset now 4.20" "LSS Module now 2.10" "Sensor Module now 1.05"; do
  grep -q -F -- "$line" "$log" || fail "the uploaded log lacks \"$line\""
done
say "log uploaded: $(basename "$log"), with the serial number's bytes and the versions confirmed"
# Every file the update used was checked against the maker's key (libsodium
# in the Windows program), and nothing said the check was off.
key_id=$(sed -n 's/^untrusted comment: minisign public key //p' "$work/signing/maker.pub")
for file in Versions.txt VR_4.20.hex LSS_2.10.hex SB_1.05.hex; do
  grep -q -F -- "Signature check: $file in Release/Latest signed by the maker (key $key_id)" "$log" ||
    fail "the uploaded log does not show $file verified with key $key_id"
done
! grep -q -F "Firmware signatures are not checked" "$log" || fail "the program did not take the settings' PublicKey"
say "signatures: the catalogue and the three files verified with key $key_id"

# The unit writes its memory when it stops.
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
for module in handset lss sensor; do
  cmp -s "$work/expected/$module.bin" "$work/$module.bin" || fail "the $module memory differs from its image"
done
say "unit memory equals the images (handset, lss, sensor)"

# --- a close from outside while a module is written -------------------------------
# The unit as before the update; the program started again. taskkill without
# /f and a log-off reach the window (and the toolkit's hidden windows) in the
# middle of the LSS Module: both are held off, the module is written whole
# with the step timer running, then the program ends by itself.
mkdir -p "$work/close"
rig_start_sim --boot-area-pass --memory-dir "$work/close"
[ -e "$work/com3" ] || fail "the simulated unit did not start again"
say "starting the installed program again for a close during a write"
timeout -k 10 $((CONNECT_S + VERSIONS_S + COMPLETE_S + EXIT_S)) wine "$exe" >"$work/tool.out" 2>&1 &
tool_pid=$!
# The LSS Module, the longest of the three here (about 10 s on the wire).
wait_text "$VERSIONS_S" 'LSS Module reprogramming in'
probe log-off >"$work/probe.out" 2>&1 || { cat "$work/probe.out" >&2; fail "a log-off during the write was not held off"; }
wine_run "$work/taskkill.out" taskkill /im vantorix-reflash.exe || true
tr -d '\r' <"$work/taskkill.out" | sed 's/^/  taskkill: /'
written=lss
wait_text 30 'Exit will follow when the LSS Module is written.'
shot 4-close-during-write
say "close and log-off held off during the $written write"
waited=0
while tool_alive; do
  sleep 1
  waited=$((waited + 1))
  [ "$waited" -lt "$COMPLETE_S" ] || fail "the program did not end by itself after the $written write"
done
status=0
wait "$tool_pid" || status=$?
tool_pid=""
[ "$status" -eq 0 ] || fail "the program ended with status $status after the close during the write"
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
cmp -s "$work/expected/$written.bin" "$work/close/$written.bin" ||
  fail "the $written memory differs from its image after the close during its write"
say "the $written written whole, then the program closed by itself (exit status 0)"

# --- an upgrade in place, then the uninstall ---------------------------------------
# A later version of the same program (one upgrade code) replaces it: one
# entry under installed apps, under the later MSI's product code.
# Every process of the runs before gone from the prefix (Wine's own ones end
# with the last program) before the installer replaces their files.
if ! timeout 60 wineserver -w; then
  say "Wine processes still running 60 s after the program ended:"
  ps -eo pid,etimes,args | grep -i -E '\.exe|wineserver' | grep -v grep || true
  timeout 30 wineserver -k || true
fi
before=$(installed_apps | grep 'VANTORIX')
sed 's/$/\r/' "$root/docs/windows-readme.txt" >"$work/README.txt"
# wixl finds its sources only by paths relative to where it runs.
(cd "$root" && wixl -a x64 -D Version="$(cat "$build_win/version.txt").1" \
  -D Exe="$(realpath --relative-to=. "$build_win/vantorix-reflash.exe")" -D Picture=assets/Vantorix.jpg \
  -D Icon=assets/vantorix-reflash.ico -D Readme="$(realpath --relative-to=. "$work/README.txt")" \
  -o "$work/later.msi" assets/vantorix-reflash.wxs) || fail "wixl of the later MSI"
# Wine's installer failed this upgrade once on a CI machine and never here;
# its status and log are shown above when it does, and it gets one more go
# on an idle prefix. What it left is checked below either way.
if ! msi_try upgrade /i "$(winepath -w "$work/later.msi")"; then
  say "note: the upgrade failed once (its output above); once more on an idle prefix"
  timeout 60 wineserver -w || { timeout 30 wineserver -k || true; }
  msi_run upgrade-again /i "$(winepath -w "$work/later.msi")"
fi
after=$(installed_apps | grep 'VANTORIX')
[ "$(grep -c . <<<"$after")" -eq 1 ] && [ "$after" != "$before" ] ||
  fail "the later MSI did not replace the installed one in place: $after"
[ -f "$installed/vantorix-reflash.exe" ] || fail "the upgrade left no program"
say "upgraded in place: $after"
msi_run uninstall /x "$(winepath -w "$work/later.msi")"
[ ! -e "$installed/vantorix-reflash.exe" ] || fail "the uninstall left the program"
[ ! -e "$installed" ] || fail "the uninstall left $installed"
[ ! -e "$shortcut" ] || fail "the uninstall left the Start-menu entry"
[ -f "$appdata_unix/vantorix-reflash/settings.ini" ] || fail "the uninstall took the user's settings"
! installed_apps | grep -q 'VANTORIX' || fail "the entry under installed apps stayed"
say "uninstalled: program, Start-menu entry and installed-apps entry gone, the user's settings kept"
say "passed in $(($(date +%s) - start)) s"
