#!/usr/bin/env bash
# Draws the window's picture (336 x 538 JPEG) into assets/Vantorix.jpg: a deep
# water gradient with a few bubbles and the product name. Made here, from nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
convert -size 336x538 gradient:'#1c6ea4'-'#041c33' \
  -fill 'rgba(255,255,255,0.35)' -stroke 'rgba(255,255,255,0.6)' \
  -draw 'circle 250,420 262,420' -draw 'circle 232,360 240,360' -draw 'circle 258,300 263,300' \
  -draw 'circle 240,250 244,250' -draw 'circle 252,205 255,205' \
  -stroke none -fill '#e8f4ff' -pointsize 38 -gravity north -annotate +0+60 'VANTORIX' \
  -fill '#9cc9ea' -pointsize 16 -annotate +0+112 'firmware update' \
  -quality 90 assets/Vantorix.jpg
identify assets/Vantorix.jpg
