#!/usr/bin/env bash
# Compiles the Windows variant of the serial port code and of the kept log
# files with mingw-w64: it cannot run here, but it must at least build.
set -euo pipefail
cd "$(dirname "$0")/.."
for f in link/ComPort.cpp link/CPort.cpp output/CLogFile.cpp; do
  x86_64-w64-mingw32-g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I. "$f"
done
echo "windows syntax check: ok"
