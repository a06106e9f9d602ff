#!/usr/bin/env bash
# Builds the Debian package of the tool with CPack in build-deb/ and prints
# its path. The runtime libraries it needs are found by dpkg-shlibdeps
# (dpkg-dev, with file: scripts/deps.sh installs both).
set -euo pipefail
for tool in dpkg-shlibdeps file cmake; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/deps.sh first" >&2; exit 1; }
done
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-deb}
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir" --target vantorix-reflash -j"$(nproc)"
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/vantorix-reflash_*.deb
