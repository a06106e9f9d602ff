# Shared set-up of the demo, performance, reliability and Wine scripts: the
# firmware tree and the memory each module must end with, the local FTP
# server, the simulated unit behind a fixed link, the tool's private settings
# file, and stopping all of it. Sourced, not run. The caller sets $root and
# $work (and $keep=1 to keep $work), then calls rig_init.

rig_init() {
  pids=()
  tool_pid=""
  trap rig_cleanup EXIT
  # The tool keeps a log the server could not take in the user's data folder
  # and sends it at its next start: each run gets a home of its own, so that
  # no other run's log reaches this run's server.
  export HOME="$work/home"
  mkdir -p "$HOME"
}

rig_cleanup() {
  local pid i
  if [ -n "$tool_pid" ] && kill -0 "$tool_pid" 2>/dev/null; then kill -KILL "$tool_pid" 2>/dev/null || true; fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[$i]}
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ "${keep:-0}" = 1 ] || rm -rf "$work"
}

# Builds the firmware tree in $work/ftp-firmware (make_firmware_tree.py with
# the given options), the images as binaries in $work/bin, and in
# $work/expected/{handset,lss,sensor}.bin what each module's memory must hold
# after the update: its image from offset 0, erased (0xFF) up to 128 blocks of
# 4096 bytes.
rig_make_tree() {
  local module
  local -A image=([handset]=VR_4.20.hex [lss]=LSS_2.10.hex [sensor]=SB_1.05.hex)
  mkdir -p "$work/expected"
  /usr/bin/python3 "$root/scripts/make_firmware_tree.py" --out "$work/ftp-firmware" --bin-out "$work/bin" "$@" >/dev/null
  for module in handset lss sensor; do
    /usr/bin/python3 - "$work/bin/${image[$module]}.bin" "$work/expected/$module.bin" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
size = 128 * 4096
open(sys.argv[2], "wb").write(data[:size] + b"\xff" * max(0, size - len(data)))
EOF
  done
}

# Starts the FTP server over $work/ftp-firmware (already built) and
# $work/ftp-log, with passwords made up for this run only; sets ftp_host,
# ftp_port, fw_password and log_password. The server runs in its own session,
# so a Ctrl-C meant for the tool leaves it running for the log upload. Extra
# arguments go to the server (e.g. its TLS certificate).
rig_start_ftp() {
  mkdir -p "$work/ftp-log/usr/log"
  fw_password=$(head -c 64 /dev/urandom | tr -dc 'A-Za-z0-9' | head -c 12)
  log_password=$(head -c 64 /dev/urandom | tr -dc 'A-Za-z0-9' | head -c 12)
  VANTORIX_FTP_FIRMWARE_PASSWORD=$fw_password VANTORIX_FTP_LOG_PASSWORD=$log_password \
    setsid /usr/bin/python3 "$root/scripts/ftp_server.py" --firmware-home "$work/ftp-firmware" \
    --log-home "$work/ftp-log" --log-user logs --command-log "$work/ftp-commands.log" "$@" >"$work/ftp.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q LISTENING "$work/ftp.out" && break; sleep 0.1; done
  read -r _ ftp_host ftp_port <"$work/ftp.out"
}

# Starts the simulated unit behind the link $work/com3 with the given options;
# sets sim_pid.
rig_start_sim() {
  setsid "$root/build/vantorix-unit-sim" --link "$work/com3" "$@" >"$work/unit.out" 2>&1 &
  sim_pid=$!
  pids+=($sim_pid)
  for _ in $(seq 100); do [ -e "$work/com3" ] && break; sleep 0.1; done
}

# A bench: simulated unit K (3..16) behind the link $work/comK, its output in
# $work/unit-K.out, with a Handset serial of its own (VXH-BENCH-K) and the
# given options (a later --serial wins); adds its pid to sim_pids.
rig_start_bench_sim() {
  local k=$1
  shift
  setsid "$root/build/vantorix-unit-sim" --link "$work/com$k" --serial "handset=VXH-BENCH-$k" "$@" \
    >"$work/unit-$k.out" 2>&1 &
  sim_pids+=($!)
  pids+=($!)
  for _ in $(seq 100); do [ -e "$work/com$k" ] && break; sleep 0.1; done
}

# The tool's settings, private to the user (passwords in a file others can
# read are refused): the server, its accounts, and COM3 on the unit's link
# (a bench: COMK on $work/comK for each K given).
rig_write_settings() {
  local k ports=""
  for k in "${@:-3}"; do ports+="Port$k=$work/com$k"$'\n'; done
  (umask 077
   cat >"$work/settings.ini" <<EOS
[Server]
Host=$ftp_host:$ftp_port
FirmwarePassword=$fw_password
LogUser=logs
LogPassword=$log_password
${signing_pub:+[Firmware]
PublicKey=$signing_pub
}[Serial]
${ports%$'\n'}
EOS
  )
  chmod 600 "$work/settings.ini"
}

# The maker's key pair for this run only ($work/signing/maker.key, no
# password); signing_pub gets its public key line, which rig_write_settings
# then writes as [Firmware] PublicKey.
rig_make_signing_key() {
  mkdir -p "$work/signing"
  minisign -G -f -W -p "$work/signing/maker.pub" -s "$work/signing/maker.key" >/dev/null
  signing_pub=$(sed -n 2p "$work/signing/maker.pub")
}

# A test CA in $work/tls/ca.pem and a certificate it signed for 127.0.0.1
# (server.pem, server.key), valid for two days.
rig_make_certificates() {
  mkdir -p "$work/tls"
  (cd "$work/tls" &&
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=Test-CA &&
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 &&
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' >server.ext &&
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
      -out server.pem) >"$work/tls/openssl.out" 2>&1
}

# Starts a bare Xvfb on the first free display number from $1 to $2 and
# exports DISPLAY. Scripts that may run side by side use different ranges.
rig_start_xvfb() {
  local n display=""
  for n in $(seq "$1" "$2"); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
  done
  [ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
  setsid Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.out" 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
}
