#!/bin/bash
# Draws the application's icon, the mark the editor's window shows (a blue
# diamond over a lens; korvanemosvel4.svg is the same drawing), into the PNG
# sizes of the desktop's icon theme with ImageMagick. Run from anywhere:
# bash make_icons.sh
set -euo pipefail
cd "$(dirname "$0")"
for size in 48 128 256; do
    s=$(awk "BEGIN { print $size / 64 }")
    convert -size "${size}x${size}" xc:none -draw "scale $s,$s fill '#4a9eff' polygon 4,32 32,4 60,32 32,60
        fill none stroke white stroke-width 4 circle 32,32 32,18" "PNG32:korvanemosvel4-$size.png"
done
