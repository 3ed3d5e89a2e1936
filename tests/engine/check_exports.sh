#!/bin/sh
# Fails unless the library defines exactly the ten engine exports and the
# JPEG estimates (quality, and steps), the high-fidelity method's two
# entries and the stage cache's.
set -eu
expected="PSImage2QImage
PSImageICC2QImage
klEnhCachedRGBRegion
klEnhFidelityRGB
klEnhFidelityRGBRegion
klEnhFidelityRGBRegionKeep
klEnhJpegRGB
klEnhJpegRGBRegion
klEnhJpegRGBRegionKeep
klEstimateJpeg
klEstimateJpegTables
klMosvelRGB3
klPreviewAutoLevel
klRGB2YCbCrAutoLevel
klSetupLib
klStageCacheBytes
klStageCacheDrop
klStageCacheFree
klStageCacheNew
psC1U15toU8
psC1U8toU15
setDebugTrace"
actual=$(nm -D --defined-only "$1" | awk '$2 ~ /^[TtWwDdBbRrVvi]$/ {print $3}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ:"; echo "$actual"
  exit 1
fi
echo "ten exports, the estimates, the region entry, the high-fidelity entries and the stage cache"
