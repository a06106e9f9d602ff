#!/usr/bin/env bash
# Builds the Debian package of the tool with CPack in build-deb/ and prints
# its path. The runtime libraries it needs are found by dpkg-shlibdeps.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-deb}
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir" --target vantorix-reflash vantorix-changelog -j"$(nproc)"
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/vantorix-reflash_*.deb
