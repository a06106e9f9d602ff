#!/usr/bin/env bash
# cppcheck and clang-tidy over the tool's and the simulated unit's sources.
# Exits non-zero on any finding, or on an include that crosses the layers.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v cppcheck >/dev/null && command -v clang-tidy >/dev/null || {
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq cppcheck clang-tidy; }
cmake -S . -B build >/dev/null
shopt -s nullglob
sources=(app/*.cpp workflow/*.cpp history/*.cpp link/*.cpp reflash/*.cpp records/*.cpp server/*.cpp output/*.cpp sim/*.cpp)

# wx types stay in app/; the folders below the window never include the window
# or the controller.
echo "== layers"
if grep -rnE '#include <wx/' workflow history link reflash records server output sim ||
   grep -rnE '#include "(app|workflow)/' history link reflash records server output ||
   grep -rnE '#include "app/' workflow; then
  echo "layers: a lower folder includes a higher one (lines above)" >&2
  exit 1
fi

echo "== cppcheck"
cppcheck --quiet -j"$(nproc)" --error-exitcode=1 --std=c++17 --language=c++ --inline-suppr \
  --enable=warning,performance,portability --suppress=missingIncludeSystem \
  -I . "${sources[@]}"

echo "== clang-tidy"
# One source per process, as many at once as there are cores; any finding
# makes xargs end non-zero.
printf '%s\0' "${sources[@]}" |
  xargs -0 -n 1 -P "$(nproc)" sh -c 'clang-tidy --quiet -p build "$1" 2>/dev/null' clang-tidy
