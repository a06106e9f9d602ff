#!/usr/bin/env bash
# Starts the tool under Xvfb from a folder holding its picture, saves a
# screenshot of the window right after start, and ends the tool.
# Usage: scripts/screenshot-start.sh [OUT.png]   (default build/start.png)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/start.png}")
[ -x "$root/build/vantorix-reflash" ] || "$root/scripts/build.sh" build
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
cp "$root/assets/Vantorix.jpg" "$run/"
cat > "$run/shot.sh" <<EOS
#!/usr/bin/env bash
cd "$run"
# A home of its own: the log it cannot upload stays in this run's folder.
HOME="$run" VANTORIX_REFLASH_SETTINGS="$run/none.ini" "$root/build/vantorix-reflash" 2>"$run/stderr.txt" &
pid=\$!
sleep 3
import -window root -crop 800x600+0+0 "$out"
kill -TERM \$pid 2>/dev/null || true
wait \$pid 2>/dev/null || true
EOS
chmod +x "$run/shot.sh"
xvfb-run -a -s "-screen 0 800x600x24" "$run/shot.sh"
echo "screenshot: $out"
