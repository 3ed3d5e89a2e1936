#!/bin/bash
# Draws the editor's icons as simple vector shapes (ImageMagick draw
# primitives) into the PNG files the resource file lists. Light strokes
# for the dark window. Run from anywhere: bash make_icons.sh
set -euo pipefail
cd "$(dirname "$0")"

fg='#dcdcdc'     # light grey strokes
blue='#4a9eff'   # the selection colour
green='#5fcf6a'
red='#ff6a5f'

icon() {  # name size draw-arguments...
    local name=$1 size=$2
    shift 2
    convert -size "$size" xc:none -strokewidth 2 -fill none "$@" "PNG32:$name"
}

icon ok.png 32x32 -stroke "$green" -strokewidth 4 -draw "polyline 6,17 13,24 26,8"
icon cancel.png 32x32 -stroke "$red" -strokewidth 4 -draw "line 8,8 24,24" -draw "line 24,8 8,24"
icon menu.png 32x32 -stroke "$fg" -strokewidth 3 \
    -draw "line 6,9 26,9" -draw "line 6,16 26,16" -draw "line 6,23 26,23"
icon resetall.png 32x32 -stroke "$fg" -strokewidth 3 -draw "arc 6,6 26,26 -60,240" \
    -fill "$fg" -strokewidth 1 -draw "polygon 3,12 11,12 7,20"
# A landscape: frame, sun, hill; the preview's in blue.
icon Original.png 32x32 -stroke "$fg" -draw "rectangle 3,6 28,25" \
    -draw "polyline 4,24 12,14 18,20 22,16 27,22" -fill "$fg" -draw "circle 21,11 23,11"
icon Preview.png 32x32 -stroke "$blue" -draw "rectangle 3,6 28,25" \
    -draw "polyline 4,24 12,14 18,20 22,16 27,22" -fill "$blue" -draw "circle 21,11 23,11"
# Split: the landscape's left half as the original, its right half as the
# preview, the divider between. Side by side: a small frame of each.
icon Split.png 32x32 -stroke "$fg" -draw "polyline 16,6 3,6 3,25 16,25" -draw "polyline 4,24 12,14 16,18" \
    -stroke "$blue" -draw "polyline 16,6 28,6 28,25 16,25" -draw "polyline 16,18 18,20 22,16 27,22" \
    -stroke white -draw "line 16,2 16,29"
icon SideBySide.png 32x32 -stroke "$fg" -draw "rectangle 1,9 14,22" -draw "polyline 2,21 7,14 13,20" \
    -stroke "$blue" -draw "rectangle 17,9 30,22" -draw "polyline 18,21 23,14 29,20"
# Magnifiers: minus, plus, 1:1.
lens=(-stroke "$fg" -strokewidth 3 -draw "circle 13,13 13,4" -strokewidth 4 -draw "line 20,20 28,28")
icon zoomout.png 32x32 "${lens[@]}" -strokewidth 2 -draw "line 9,13 17,13"
icon zoomin.png 32x32 "${lens[@]}" -strokewidth 2 -draw "line 9,13 17,13" -draw "line 13,9 13,17"
icon zoom11.png 32x32 "${lens[@]}" -strokewidth 2 -draw "line 10,9 10,17" -draw "line 16,9 16,17" \
    -fill "$fg" -draw "point 13,11" -draw "point 13,15"
# Curved arrows for undo and redo.
icon undo.png 40x32 -stroke "$fg" -strokewidth 3 -draw "arc 8,8 34,30 180,360" \
    -fill "$fg" -strokewidth 1 -draw "polygon 2,18 14,18 8,26"
icon redo.png 40x32 -stroke "$fg" -strokewidth 3 -draw "arc 6,8 32,30 180,360" \
    -fill "$fg" -strokewidth 1 -draw "polygon 26,18 38,18 32,26"
# A camera; with a small arrow back or forward.
cam=(-stroke "$fg" -draw "roundrectangle 4,10 30,28 3,3" -draw "polyline 12,10 14,6 20,6 22,10"
     -draw "circle 17,19 17,14")
icon camera.png 40x32 "${cam[@]}"
icon camera_undo.png 40x32 "${cam[@]}" -stroke "$blue" -fill "$blue" -draw "polygon 39,6 39,16 32,11"
icon camera_redo.png 40x32 "${cam[@]}" -stroke "$blue" -fill "$blue" -draw "polygon 32,6 32,16 39,11"
# The maker's mark: a blue diamond and "KL".
convert -size 58x22 xc:none -fill "$blue" -draw "polygon 2,11 11,2 20,11 11,20" \
    -fill "$fg" -font DejaVu-Sans-Bold -pointsize 14 -draw "text 25,17 'KL'" PNG32:kllogo.png
# The application: a diamond over a lens.
convert -size 64x64 xc:none -fill "$blue" -draw "polygon 4,32 32,4 60,32 32,60" \
    -fill none -stroke white -strokewidth 4 -draw "circle 32,32 32,18" PNG32:myApp_icon.png
# Preset list entries and the preset buttons, 16 x 16: a page; plus, cross,
# arrow in, arrow out.
page=(-stroke "$fg" -strokewidth 1 -draw "polyline 3,1 10,1 13,4 13,14 3,14 3,1"
      -draw "polyline 10,1 10,4 13,4")
icon document.png 16x16 "${page[@]}" -draw "line 5,7 11,7" -draw "line 5,10 11,10"
icon presetAdd.png 16x16 "${page[@]}" -stroke "$green" -strokewidth 2 \
    -draw "line 8,6 8,12" -draw "line 5,9 11,9"
icon presetDelete.png 16x16 "${page[@]}" -stroke "$red" -strokewidth 2 \
    -draw "line 5,6 11,12" -draw "line 11,6 5,12"
icon presetImport.png 16x16 "${page[@]}" -stroke "$blue" -strokewidth 2 -draw "line 8,5 8,11" \
    -fill "$blue" -strokewidth 1 -draw "polygon 5,9 11,9 8,13"
icon presetExport.png 16x16 "${page[@]}" -stroke "$blue" -strokewidth 2 -draw "line 8,7 8,13" \
    -fill "$blue" -strokewidth 1 -draw "polygon 5,8 11,8 8,4"
