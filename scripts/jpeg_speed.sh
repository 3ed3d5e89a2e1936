#!/usr/bin/env bash
# The re-compression stage by both of its paths, the direct round trip and
# libjpeg-turbo (KL_JPEG_CODEC=libjpeg): a 256 x 256 tile at quality 55 with
# 4:2:0 sampling, and klEnhJpegRGB on a 12-megapixel image with Reduce
# Artifacts 0.5 and the editor's defaults; 1 and 2 threads, median of three
# runs. KL_NOAVX512=1 or KL_NOVECTOR=1 in the environment measure the
# narrower kernel sets.
#
#   bash scripts/jpeg_speed.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
cmake --build "$build" --target recompress_bench enhance_bench >/dev/null

# median real time of one benchmark, in the unit it reports
median() {
  "$@" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 ~ /_median"?$/ { printf "%.4g %s", $3, $5; exit }'
}

report() {
  local what=$1 filter=$2 bench=$3 direct libjpeg
  direct=$(median "$build/out/$bench" --benchmark_filter="$filter")
  libjpeg=$(KL_JPEG_CODEC=libjpeg median "$build/out/$bench" --benchmark_filter="$filter")
  awk -v w="$what" -v d="$direct" -v l="$libjpeg" 'BEGIN {
    split(d, a, " "); split(l, b, " ");
    printf "%-34s direct %8s %-2s  libjpeg-turbo %8s %-2s  %.2fx\n", w, a[1], a[2], b[1], b[2], b[1] / a[1] }'
}

report "tile 256x256, 1 thread" 'BM_RecompressTile/1/' recompress_bench
report "tile 256x256, 2 threads" 'BM_RecompressTile/2/' recompress_bench
report "klEnhJpegRGB 12 MP, 1 thread" 'BM_EnhanceDefaults/1/0' enhance_bench
report "klEnhJpegRGB 12 MP, 2 threads" 'BM_EnhanceDefaults/2/0' enhance_bench
echo "(12 MP: divide by 12 for seconds per megapixel)"
