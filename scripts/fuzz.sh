#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) in a
# tree of their own, makes the seed corpus and runs each target, printing its
# executions and coverage. Exits 77 when clang's fuzzer runtime is missing,
# non-zero when a target finds a fault (the input is kept in the tree).
#   scripts/fuzz.sh [IMAGEIO_SECONDS [ENGINE_SECONDS]]   (default 1800 each; 0 skips)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
image_seconds=${1:-1800}
engine_seconds=${2:-$image_seconds}
tree=${KL_FUZZ_BUILD_DIR:-$root/build-fuzz}

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
    >"$probe/p.cpp"
if ! command -v clang++ >/dev/null ||
    ! clang++ -fsanitize=fuzzer "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
    echo "fuzz: skipped, clang's fuzzer runtime is not installed"
    exit 77
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKL_FUZZ=ON -DKL_BUILD_BENCH=OFF >"$tree.configure.log" 2>&1 ||
    { cat "$tree.configure.log"; exit 1; }
cmake --build "$tree" -j "$(nproc)" --target klImageIO_fuzz klImageIO_seeds klEnhance_fuzz

# Seeds: the image library's from the shared photographs (crops in every
# layout it reads), the engine's from a few parameter sets.
corpus=$tree/corpus
mkdir -p "$corpus/imageio" "$corpus/engine"
if [ -z "$(ls -A "$corpus/imageio")" ]; then
    "$tree/out/klImageIO_seeds" "$corpus/imageio" "$root"/../shared/testdata/*.png >/dev/null
fi
if [ -z "$(ls -A "$corpus/engine")" ]; then
    # width, height, depth, sampling, then 14 big-endian floats: editor
    # defaults, strong settings, and a NaN.
    printf '\x40\x00\x30\x00\x82\x3f\x00\x00\x00\x00\x00\x00\x00\x3f\x00\x00\x00\x3f\x80\x00\x00\x3f\x4c\xcc\xcd\x40\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x3f\x19\x99\x9a\x3f\x00\x00\x00\x3a\x83\x12\x6f\x3f\x80\x00\x00\x00\x00\x00\x00' >"$corpus/engine/defaults"
    printf '\x90\x01\x50\x01\x82\x3f\x80\x00\x00\x3d\xcc\xcc\xcd\x3f\x00\x00\x00\x40\x40\x00\x00\x40\x00\x00\x00\x40\x00\x00\x00\x3d\xcc\xcc\xcd\x3d\x4c\xcc\xcd\x3d\x4c\xcc\xcd\x3f\x19\x99\x9a\x40\x20\x00\x00\x3d\x4c\xcc\xcd\x40\x00\x00\x00\x3f\x80\x00\x00\x11\x22\x33' >"$corpus/engine/strong"
    printf '\x20\x00\x20\x00\x82\x7f\xc0\x00\x00' >"$corpus/engine/nan"
fi

status=0
run() {
    local name=$1 seconds=$2 program=$3 dir=$4
    local log=$tree/$name.log
    [ "$seconds" -gt 0 ] || return 0
    echo "fuzz: $name for $seconds s"
    if ! (cd "$tree" && OMP_NUM_THREADS=1 "$program" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=60 \
            -print_final_stats=1 "$dir" >"$log" 2>&1); then
        status=1
        grep -E "ERROR|SUMMARY|Test unit written" "$log" | head -20
    fi
    local last
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    echo "  last status: ${last:-none}"
    grep -E "stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb" "$log" || true
}
run imageio "$image_seconds" "$tree/out/klImageIO_fuzz" "$corpus/imageio"
run engine "$engine_seconds" "$tree/out/klEnhance_fuzz" "$corpus/engine"
exit $status
