#!/usr/bin/env bash
# Files per minute of a klhost batch: 24 JPEG photographs (the four shared
# ones at qualities 20, 30 and 50 with 4:2:0 sampling, twice each, written
# again as PNG) through the real editor and engine, with -j 1 and -j 2 (both
# --threads 1) and with klhost's defaults. On two cores -j 2 should reach
# 1.6 times the -j 1 figure.
#   bench/klhost_batch.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KL_REGISTRY_ROOT=$work/registry XDG_CONFIG_HOME=$work/config
unset DISPLAY WAYLAND_DISPLAY OMP_NUM_THREADS
"$build/out/klreg" set 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\klmosvel4_x64.exe' \
    Path --text "$build/out"

mkdir -p "$work/in"
for photo in kodim03 kodim05 kodim15 kodim23; do
    for quality in 20 30 50; do
        for copy in a b; do
            convert "$root/../shared/testdata/$photo.png" -sampling-factor 2x2 -quality "$quality" \
                "$work/in/$photo-q$quality-$copy.jpg"
        done
    done
done
count=$(ls "$work/in" | wc -l)

# Seconds for one batch into a fresh folder.
batch() {
    local out=$work/out-$RANDOM start end
    start=$(date +%s.%N)
    "$build/out/klhost" -q "$@" "$work/in" -O "$out" --format png
    end=$(date +%s.%N)
    rm -rf "$out"
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

one=$(batch -j 1 --threads 1)
two=$(batch -j 2 --threads 1)
defaults=$(batch)
awk -v n="$count" -v a="$one" -v b="$two" -v c="$defaults" 'BEGIN {
    printf "%d photographs, 768 x 512, JPEG to PNG\n", n
    printf "-j 1 --threads 1: %6.1f files a minute (%.2f s)\n", n * 60 / a, a
    printf "-j 2 --threads 1: %6.1f files a minute (%.2f s), %.2fx -j 1 (goal >= 1.6 on two cores)\n", n * 60 / b, b, a / b
    printf "defaults:         %6.1f files a minute (%.2f s)\n", n * 60 / c, c
}'
