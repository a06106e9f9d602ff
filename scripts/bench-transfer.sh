#!/usr/bin/env bash
# Writes a full 124-block Handset image and a full LSS Module image to the
# simulated unit pacing the wire at 9600 baud both ways, stepping the engine
# as the module programming steps do (the next step once the awaited reply can
# have crossed the wire, at least VANTORIX_BENCH_STEP_MS ms, default 2, at most
# 100 ms), and prints steps and wall time against the protocol's bound: the
# bytes on the wire both ways at 960 B/s plus the unit's reply delay for every
# exchange. Takes about 17 minutes. Needs a built tree (scripts/build.sh build).
set -euo pipefail
cd "$(dirname "$0")/.."
for TEST in FullHandsetApplicationArea FullLssModule; do
  env -u DISPLAY ./build/tests/vantorix-tests --gtest_also_run_disabled_tests \
    --gtest_filter="TransferBench.DISABLED_${TEST}" | grep -E '^BENCH|FAILED|Failure' || true
done
