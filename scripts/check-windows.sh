#!/usr/bin/env bash
# Compiles the Windows variant of the serial port code, the other wx-free seams
# and the Windows-side test helpers with mingw-w64 (quick, without wxWidgets,
# libcurl or SQLite); scripts/build-windows.sh builds the whole program.
# The folders are globbed so that a renamed source cannot drop out of the check;
# a source that needs wx, libcurl or SQLite (itself or through a header of ours
# it includes) is left to the full build and named here.
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob
needs_libraries() {
  local file=$1 header
  grep -qE '#include <(wx/|curl/|sqlite3\.h)' "$file" && return 0
  for header in $(sed -n 's/^#include "\([^"]*\)"/\1/p' "$file"); do
    [ -f "$header" ] && grep -qE '#include <(wx/|curl/|sqlite3\.h)' "$header" && return 0
  done
  return 1
}
checked=0
for f in link/*.cpp output/*.cpp app/CFileRights.cpp app/CSingleInstance.cpp tests/windows/*.cpp; do
  if needs_libraries "$f"; then
    echo "windows syntax check: $f left to the full build (needs wx, libcurl or SQLite)"
    continue
  fi
  x86_64-w64-mingw32-g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I. "$f"
  checked=$((checked + 1))
done
[ "$checked" -gt 5 ] || { echo "windows syntax check: sources not found" >&2; exit 1; }
echo "windows syntax check: ok ($checked sources)"
