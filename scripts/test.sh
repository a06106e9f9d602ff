#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the tests without a
# window with no display at all (DISPLAY unset), the window's tests under Xvfb;
# once on the normal build, once more on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer. SANITIZE=0 skips the second pass. In between, the
# Windows program is cross-built and run under Wine; WINDOWS=0 leaves it out.
set -euo pipefail
cd "$(dirname "$0")/.."
WINDOWS="${WINDOWS:-1}" scripts/deps.sh
jobs=$(nproc)
xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24")
# Both test programs of a build directory: vantorix-tests (ctest label
# "nodisplay") without a display, vantorix-window-tests (label "window") under Xvfb.
run_tests() {
  (cd "$1" && env -u DISPLAY -u WAYLAND_DISPLAY ctest --output-on-failure -j"$jobs" -L nodisplay)
  (cd "$1" && "${xvfb[@]}" ctest --output-on-failure -j"$jobs" -L window)
}

scripts/check-windows.sh
scripts/build.sh build
run_tests build

# The Windows program, cross-built (its libraries take a quarter hour the first
# time, then come from the cache), and its run end to end under Wine, which
# uses the simulated unit just built.
if [ "${WINDOWS:-1}" != 0 ]; then
  # The exe and the MSI signed with a throwaway certificate made here; the
  # build verifies each signature against it.
  sign_dir=$(mktemp -d)
  openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=VANTORIX test signing" -days 1 \
    -keyout "$sign_dir/key.pem" -out "$sign_dir/cert.pem" 2>/dev/null
  openssl pkcs12 -export -inkey "$sign_dir/key.pem" -in "$sign_dir/cert.pem" -out "$sign_dir/sign.pfx" \
    -passout pass:throwaway
  VANTORIX_SIGN_PFX=$sign_dir/sign.pfx VANTORIX_SIGN_PASSWORD=throwaway nice -n 5 scripts/build-windows.sh
  rm -rf "$sign_dir"
  timeout -k 30 1800 scripts/wine-e2e.sh
  # The single-copy lock as Windows keeps it (about 15 s).
  timeout -k 10 300 "${xvfb[@]}" scripts/wine-single-instance.sh
fi

if [ "${SANITIZE:-1}" != 0 ]; then
  scripts/build.sh build-asan -DVANTORIX_SANITIZE=ON
  # GTK and fontconfig keep allocations for the life of the process: leaks are
  # not reported, every other finding fails the test.
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_tests build-asan
fi

# The parsers of outside input (reply packets, catalogue, Intel HEX) under
# libFuzzer with the same sanitizers, for a bounded time each. FUZZ_SECONDS=0 skips.
if [ "${FUZZ_SECONDS:-30}" != 0 ]; then
  scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
fi

# cppcheck and clang-tidy stay clean on the tree. STATIC_CHECKS=0 skips.
if [ "${STATIC_CHECKS:-1}" != 0 ]; then
  scripts/static-checks.sh
fi
