#!/usr/bin/env bash
# Draws the Windows program's icon into assets/vantorix-reflash.ico (16, 32,
# 48 and 256 pixels): the picture's deep water with a bubble and a "V".
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 256x256 gradient:'#1c6ea4'-'#041c33' \
  -fill 'rgba(255,255,255,0.35)' -stroke 'rgba(255,255,255,0.7)' -strokewidth 6 \
  -draw 'circle 200,70 222,70' \
  -stroke none -fill '#e8f4ff' -font DejaVu-Sans-Bold -pointsize 200 -gravity center -annotate +0+10 'V' \
  -depth 8 "$tmp/icon-256.png"
for size in 16 32 48; do
  convert "$tmp/icon-256.png" -resize ${size}x${size} "$tmp/icon-$size.png"
done
convert "$tmp/icon-16.png" "$tmp/icon-32.png" "$tmp/icon-48.png" "$tmp/icon-256.png" -depth 8 assets/vantorix-reflash.ico
identify assets/vantorix-reflash.ico
