#!/usr/bin/env bash
# Compiles the Windows variant of the serial port code and the Windows-side test
# helpers with mingw-w64 (quick, without wxWidgets); scripts/build-windows.sh
# builds the whole program.
set -euo pipefail
cd "$(dirname "$0")/.."
for f in link/ComPort.cpp link/CPort.cpp output/CLogFile.cpp app/CFileRights.cpp tests/windows/ComPortTest.cpp tests/windows/LocalTrustTest.cpp tests/windows/WindowProbe.cpp; do
  x86_64-w64-mingw32-g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I. "$f"
done
echo "windows syntax check: ok"
