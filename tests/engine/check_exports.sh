#!/bin/sh
# Fails unless the library defines exactly the ten engine exports and the
# JPEG estimates (quality, and steps), and the high-fidelity method's two
# entries.
set -eu
expected="PSImage2QImage
PSImageICC2QImage
klEnhFidelityRGB
klEnhFidelityRGBRegion
klEnhJpegRGB
klEnhJpegRGBRegion
klEstimateJpeg
klEstimateJpegTables
klMosvelRGB3
klPreviewAutoLevel
klRGB2YCbCrAutoLevel
klSetupLib
psC1U15toU8
psC1U8toU15
setDebugTrace"
actual=$(nm -D --defined-only "$1" | awk '$2 ~ /^[TtWwDdBbRrVvi]$/ {print $3}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ:"; echo "$actual"
  exit 1
fi
echo "ten exports, the estimates, the region entry and the high-fidelity entries"
