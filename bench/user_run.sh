#!/usr/bin/env bash
# A user's whole run, as long as the user waits for it: klhost cleaning a
# 9.4-megapixel photo mosaic saved as JPEG quality 30 (3072 x 3072, the
# shared photographs 4 across and 6 down, 4:2:0) into a PNG and into a JPEG
# with both methods, and into a PNG with High fidelity's Best level, against
# ffmpeg's spp filter on the same file (one thread, quality 6, qp 12) writing
# a PNG, and with its output discarded.
# Every round runs each of them once, so the figures are paired; each is the
# median of the rounds. klhost's runs take turns at coming right after spp's.
# Prints the ratios to spp and klhost's own split (its -v report) into
# reading the file, the filter and writing the result.
#   bench/user_run.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KL_REGISTRY_ROOT=$work/registry XDG_CONFIG_HOME=$work/config
unset DISPLAY WAYLAND_DISPLAY OMP_NUM_THREADS
"$build/out/klreg" set 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\klmosvel4_x64.exe' \
    Path --text "$build/out"

photos=(kodim03 kodim05 kodim15 kodim23)
rows=()
for y in 0 1 2 3 4 5; do
    row=()
    for x in 0 1 2 3; do row+=("$root/../shared/testdata/${photos[$(((x + y) % 4))]}.png"); done
    convert "${row[@]}" +append "$work/row$y.png"
    rows+=("$work/row$y.png")
done
convert "${rows[@]}" -append +repage -sampling-factor 2x2 -quality 30 "$work/mosaic.jpg"

have_ffmpeg=1
command -v ffmpeg >/dev/null || { have_ffmpeg=0; echo "ffmpeg not found: no spp figures"; }

now() { date +%s.%N; }
# Appends the wall seconds of one command to the file named first.
timed() {
    local into=$1 start end
    shift
    start=$(now)
    "$@"
    end=$(now)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }' >>"$work/$into"
}
# One klhost run; its -v report gives the split.
host() {
    local name=$1 method=$2 ext=$3
    timed "$name.whole" "$build/out/klhost" -v --force --method "$method" "$work/mosaic.jpg" \
        -o "$work/out-$name.$ext" 2>"$work/$name.log"
    sed -n 's/^klhost: read .* in \([0-9.]*\) s$/\1/p' "$work/$name.log" >>"$work/$name.read"
    sed -n 's/^klhost: the filter ran in \([0-9.]*\) s$/\1/p' "$work/$name.log" >>"$work/$name.filter"
    sed -n 's/^klhost: wrote .* in \([0-9.]*\) s$/\1/p' "$work/$name.log" >>"$work/$name.write"
    stat -c %s "$work/out-$name.$ext" >"$work/$name.size"
}
spp() {
    ffmpeg -v error -y -threads 1 -filter_threads 1 -i "$work/mosaic.jpg" -vf spp=quality=6:qp=12 "$@" </dev/null
}

runs=(fidelity-png fidelity-jpg standard-png standard-jpg best-png)
for ((round = 0; round < rounds; ++round)); do
    if [ "$have_ffmpeg" = 1 ]; then
        timed spp-png.whole spp "$work/spp.png"
        timed spp-null.whole spp -f null -
    fi
    # Rotated each round: the run right after spp's pays for memory spp
    # left behind, and no run should always be that one.
    for ((k = 0; k < ${#runs[@]}; ++k)); do
        name=${runs[$(((k + round) % ${#runs[@]}))]}
        host "$name" "${name%-*}" "${name#*-}"
    done
done

median() { sort -n "$work/$1" | awk '{ v[NR] = $1 } END { print NR ? v[int((NR + 1) / 2)] : 0 }'; }
sppPng=0 sppNull=0
if [ "$have_ffmpeg" = 1 ]; then
    sppPng=$(median spp-png.whole)
    sppNull=$(median spp-null.whole)
fi
echo "9.4-megapixel mosaic (3072 x 3072, JPEG quality 30, 4:2:0), whole processes, median of $rounds rounds"
awk -v p="$sppPng" -v n="$sppNull" 'BEGIN {
    printf "ffmpeg spp, one thread, writing a PNG:     %.3f s\n", p
    printf "ffmpeg spp, one thread, output discarded:  %.3f s\n", n
    printf "%-22s %7s %9s %11s %7s %7s %7s %9s\n", "klhost", "whole", "/spp png", "/spp no out", "read", "filter",
        "write", "file"
}'
for name in "${runs[@]}"; do
    awk -v name="${name/-/ to }" -v w="$(median "$name.whole")" -v r="$(median "$name.read")" \
        -v f="$(median "$name.filter")" -v wr="$(median "$name.write")" -v size="$(cat "$work/$name.size")" \
        -v p="$sppPng" -v n="$sppNull" 'BEGIN {
        printf "%-22s %6.3fs %9s %11s %6.3fs %6.3fs %6.3fs %7.1fMB\n", name, w,
            (p > 0 ? sprintf("%.2f", w / p) : "-"), (n > 0 ? sprintf("%.2f", w / n) : "-"), r, f, wr, size / 1e6
    }'
done
echo "goals: JPEG to PNG (fidelity, the default) <= 0.35 x spp; JPEG to JPEG <= 0.15 x spp; best <= 1.5 x spp"
