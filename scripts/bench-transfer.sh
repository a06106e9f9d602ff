#!/usr/bin/env bash
# Writes a full 124-block Handset image and a full LSS Module image to the
# simulated unit pacing the wire at 9600 baud both ways, stepping the engine
# every VANTORIX_BENCH_STEP_MS ms (default 100, as the tool does while it
# programs), and prints steps and wall time against the wire's limit.
# Takes about 20 minutes. Needs a built tree (scripts/build.sh build).
set -euo pipefail
cd "$(dirname "$0")/.."
for TEST in FullHandsetApplicationArea FullLssModule; do
  xvfb-run -a ./build/tests/vantorix-tests --gtest_also_run_disabled_tests \
    --gtest_filter="TransferBench.DISABLED_${TEST}" | grep -E '^BENCH|FAILED|Failure' || true
done
