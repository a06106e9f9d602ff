#!/usr/bin/env bash
# Compiles the Windows variant of the serial port code, the other wx-free seams
# and the Windows-side test helpers with mingw-w64 (quick, without wxWidgets,
# libcurl or SQLite); scripts/build-windows.sh builds the whole program.
# The folders are globbed so that a renamed source cannot drop out of the check.
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob
files=(link/*.cpp output/*.cpp app/CFileRights.cpp tests/windows/*.cpp)
[ "${#files[@]}" -gt 5 ] || { echo "windows syntax check: sources not found" >&2; exit 1; }
for f in "${files[@]}"; do
  x86_64-w64-mingw32-g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I. "$f"
done
echo "windows syntax check: ok (${#files[@]} sources)"
