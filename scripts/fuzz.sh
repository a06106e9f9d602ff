#!/usr/bin/env bash
# Fuzzes the unit's reply packet decoder (CDiveData::Decode) with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer, for a bounded time.
# A build of its own (clang, in build-fuzz/), not part of the CMake build.
#   scripts/fuzz.sh [seconds]      default 60
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN="${1:-60}"
OUT=build-fuzz
CXX="${CXX_FUZZ:-clang++}"
mkdir -p "$OUT/corpus"

"$CXX" -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I. -Itests records/CDiveData.cpp link/CPort.cpp link/ComPort.cpp tests/fuzz/fuzz_CDiveData.cpp \
  -o "$OUT/fuzz_CDiveData"

# Seeds: a cut byte, then a reply of every packet type as the unit frames it.
/usr/bin/python3 - "$OUT/corpus" <<'PY'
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

"$OUT/fuzz_CDiveData" -max_total_time="$SECONDS_TO_RUN" -max_len=4096 -print_final_stats=1 \
  -dict=tests/fuzz/CDiveData.dict "$OUT/corpus"
