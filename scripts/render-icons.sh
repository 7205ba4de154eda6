#!/usr/bin/env bash
# Renders the theme and window icons (48 and 256 px PNG) from the SVG after it was edited.
set -euo pipefail
cd "$(dirname "$0")/../packaging/icons"
for size in 48 256; do
  rsvg-convert -w "$size" -h "$size" senvik.svg -o "senvik-$size.png"
done
