#!/usr/bin/env bash
# The service history's figures (docs/performance.md): the History page over
# 10 000 unit visits and the processor time one row costs a step. Needs a
# built tree (scripts/build.sh build); Xvfb when there is no display.
#   VANTORIX_BENCH_DIR  folder of the bench's file (default /var/tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
tests=${BUILD_DIR:-build}/tests/vantorix-window-tests
run=()
[ -n "${DISPLAY:-}" ] || run=(xvfb-run -a -s "-screen 0 1280x1024x24")
"${run[@]}" "$tests" --gtest_also_run_disabled_tests --gtest_filter='HistoryBench.*'
