#!/usr/bin/env bash
# Fuzzes the parsers of outside input with libFuzzer under AddressSanitizer
# and UndefinedBehaviorSanitizer, each for a bounded time:
#   CReplyDecoder  the unit's reply packet decoder
#   CCatalogue     the versions catalogue reader and update decision
#   LoadImage      the Intel HEX image loader (when the reflash part is present)
#   CSignatureFile the maker's signature files (.minisig) and their check
# A build of its own (clang, in build-fuzz/), not part of the CMake build.
#   scripts/fuzz.sh [seconds [target...]]   default 60 seconds, every target
# With FUZZ_RUNS=N each target stops after N inputs instead (seconds 0: no time
# limit), for the long runs by hand, one target at a time:
#   FUZZ_RUNS=10000000 nice -n 19 scripts/fuzz.sh 0 LoadImage
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN="${1:-60}"
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(CReplyDecoder CCatalogue LoadImage CSignatureFile)
OUT=build-fuzz
CXX="${CXX_FUZZ:-clang++}"
FLAGS=(-std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I. -Itests)

run_target() {
  local name=$1
  "$OUT/fuzz_$name" -max_total_time="$SECONDS_TO_RUN" ${FUZZ_RUNS:+-runs=$FUZZ_RUNS} -max_len=8192 -print_final_stats=1 \
    ${2:+-dict=$2} "$OUT/corpus-$name" 2>&1 | tee "$OUT/fuzz_$name.log" | grep -E '^(stat::|#[0-9]+ *DONE|==[0-9]+==ERROR|SUMMARY)' || true
  grep -q 'ERROR\|SUMMARY\|deadly signal' "$OUT/fuzz_$name.log" && { echo "fuzz_$name: FINDING, see $OUT/fuzz_$name.log"; return 1; }
  echo "fuzz_$name: no finding in ${FUZZ_RUNS:+$FUZZ_RUNS inputs or }${SECONDS_TO_RUN}s"
}

for target in "${TARGETS[@]}"; do
  mkdir -p "$OUT/corpus-$target"
  case "$target" in
  CReplyDecoder)

"$CXX" "${FLAGS[@]}" records/CReplyDecoder.cpp tests/fuzz/fuzz_CReplyDecoder.cpp \
  -o "$OUT/fuzz_CReplyDecoder"

# Seeds: a cut byte, then a reply of every packet type as the unit frames it.
/usr/bin/python3 - "$OUT/corpus-CReplyDecoder" <<'PY'
import os, sys
def packet(t, header, payload):
    body = bytes([len(payload) & 255, len(payload) >> 8, t]) + bytes(header) + bytes(payload)
    c = 0
    for b in body:
        c ^= b
    return b'<<' + body + bytes([c]) + b'>>'
def item(table, index, count, kind):
    p = bytearray(20); p[5] = kind
    return packet(3, [table, index, 2, count], p)
seeds = {
  'versions': packet(9, [0]*4, [1]) + packet(6, [1, 0, 0, 0], [6]) + packet(7, [0]*4, bytes(range(256)) + bytes(60)) + b'\x07' * 3 + packet(2, [0]*4, [2, 0, 0, 0, 0, 0, 0, 0, 1]),
  'datastore': packet(9, [0]*4, [1]) + item(0, 0, 3, 4) + item(0, 1, 3, 7) + item(0, 2, 3, 6)
               + packet(4, [1, 2, 0, 0], b'\x03Off\x02On') + packet(5, [0, 0xE8, 3, 0], b'\x2c\x01Deep\x00\x00\x00\x80\x3f')
               + packet(5, [0, 0xDC, 3, 0], b'\x2d\x01X\x00\x00\x00\x00\x40'),
  'types': packet(9, [0]*4, [3]) + b''.join(item(0, i, 9, k) for i, k in enumerate([0, 1, 2, 3, 5, 8, 12, 6, 7]))
           + packet(4, [1, 3, 0, 0], b'\x27' + b'E' * 39 + b'\x27' + b'F' * 39 + b'\x05Short')
           + packet(5, [0, 0x10, 0, 0], bytes([1, 2]) + bytes(8) + bytes([3, 4, 5]) + bytes(4) + b'NoNul'),
  'page': packet(8, [255, 0, 0, 0], bytes(512)) + packet(6, [1, 0, 0, 0], [0x15]) + packet(9, [0]*4, [2]),
}
for name, data in seeds.items():
    for cut in (0x80, 0xFF):
        with open(os.path.join(sys.argv[1], '%s-%02x' % (name, cut)), 'wb') as f:
            f.write(bytes([cut]) + data)
PY

run_target CReplyDecoder tests/fuzz/CReplyDecoder.dict
    ;;
  CCatalogue)
"$CXX" "${FLAGS[@]}" server/CCatalogue.cpp tests/fuzz/fuzz_CCatalogue.cpp -o "$OUT/fuzz_CCatalogue"
/usr/bin/python3 - "$OUT/corpus-CCatalogue" <<'PY'
import os, sys
def record(versions):
    r = bytearray(316); r[0] = 50
    for i, (sw, hw, ident, serial) in enumerate(versions):
        o = 12 + 76 * i
        for off, size, text in ((0, 12, sw), (12, 20, hw), (32, 24, ident), (56, 20, serial)):
            r[o + off:o + off + len(text)] = text.encode()[:size]
    return bytes(r)
unit = record([("1.00", "HS-A", "VR", "H1"), ("1.00", "LSS-A", "LSS", "L1"), ("1.00", "SB-A", "SB", "S1"), ("1.00", "C", "CO2", "C1")])
cat = "\r\n".join([
  "VANTORIX firmware versions", "VR\tV1.10\tHandset", "LSS\tV1.10\tLSS Module", "SB\tV1.10\tSensor Module",
  "#Changes", "Firmware update\tLatest\t1.10\t1.10\t1.10", "Notes line one.", "", "#Message", "Hello",
  "#FlashVersion", "4.16", "#Version",
  "VR\t*\t1.09\t1.10\t*\t*\t*\tVR_1.10.hex", "LSS\t0.50\t1.09\t1.10\tL1\tLSS\t*\tLSS_1.10.hex",
  "SB\t*\t*\t1.10\t*\t*\tSB-A\tSB_1.10.hex", "CO2\t*\t*\t-\t*\t*\t*\tnone", ""]).encode("cp1252")
seeds = {"unit": b"\x00" + unit + cat, "boot": b"\x11" + cat, "lf": b"\x00" + unit + cat.replace(b"\r\n", b"\n")}
for name, data in seeds.items():
    open(os.path.join(sys.argv[1], name), "wb").write(data)
PY
run_target CCatalogue
    ;;
  LoadImage)
    if [ -f tests/fuzz/fuzz_LoadImage.cpp ]; then
      "$CXX" "${FLAGS[@]}" reflash/flash_data.cpp reflash/CBlockMap.cpp reflash/HexDigits.cpp reflash/CTextLines.cpp tests/fuzz/fuzz_LoadImage.cpp -o "$OUT/fuzz_LoadImage"
      [ -d tests/fuzz/seeds-LoadImage ] && cp -n tests/fuzz/seeds-LoadImage/* "$OUT/corpus-LoadImage/" 2>/dev/null || true
      run_target LoadImage
    else
      echo "fuzz_LoadImage: no target yet"
    fi
    ;;
  CSignatureFile)
"$CXX" "${FLAGS[@]}" server/CSignatureFile.cpp server/CMinisignKey.cpp server/CMinisign.cpp \
  tests/fuzz/fuzz_CSignatureFile.cpp -lsodium -o "$OUT/fuzz_CSignatureFile"
# Seeds signed by minisign with a key made now (both forms, and CR LF); the
# target checks against its public key.
keys="$OUT/keys-CSignatureFile"
rm -rf "$keys" && mkdir -p "$keys"
minisign -G -W -p "$keys/fuzz.pub" -s "$keys/fuzz.key" >/dev/null
printf ':00000001FF\r\n' > "$keys/VX_HS_200.hex"
(cd "$keys" && minisign -S -s fuzz.key -m VX_HS_200.hex >/dev/null && cp VX_HS_200.hex.minisig ../corpus-CSignatureFile/hashed \
  && minisign -S -l -s fuzz.key -m VX_HS_200.hex >/dev/null && cp VX_HS_200.hex.minisig ../corpus-CSignatureFile/legacy \
  && sed 's/$/\r/' VX_HS_200.hex.minisig > ../corpus-CSignatureFile/crlf)
FUZZ_MINISIGN_KEY=$(sed -n 2p "$keys/fuzz.pub") run_target CSignatureFile
    ;;
  *) echo "unknown target $target"; exit 2 ;;
  esac
done
