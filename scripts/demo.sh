#!/usr/bin/env bash
# Installs what is needed, builds and runs the tool from a folder that holds
# its picture.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" build
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
cp "$root/assets/Vantorix.jpg" "$run/"
cd "$run"
if [ -n "${DISPLAY:-}" ]; then
  "$root/build/vantorix-reflash"
else
  xvfb-run -a -s "-screen 0 1280x1024x24" "$root/build/vantorix-reflash"
fi
