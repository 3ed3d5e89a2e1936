#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) in a
# tree of their own, makes the seed corpora and runs each target, printing its
# executions and coverage. Exits 77 when clang's fuzzer runtime is missing,
# non-zero when a target finds a fault (the input is kept in the tree).
#   scripts/fuzz.sh [IMAGEIO_SECONDS [ENGINE_SECONDS [OTHERS_SECONDS]]]
#     every target; the others are the preset reader, the update notice
#     reader, klhost's session file and its options (default 1800 s each;
#     0 skips)
#   scripts/fuzz.sh --only NAME [SECONDS]
#     one target: imageio, engine, preset, notice, session or options
#   scripts/fuzz.sh --clean
#     removes what a run of this tree that was killed left in /dev/shm
#   scripts/fuzz.sh --scratch
#     prints the name of that memory folder
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=${KL_FUZZ_BUILD_DIR:-$root/build-fuzz}
# The image library's target saves into this memory folder, one per tree.
scratch=/dev/shm/klfuzz-$(id -u)-$(printf '%s' "$tree" | md5sum | cut -c1-12)

only=""
case "${1:-}" in
--clean)
    rm -rf "$scratch"
    exit 0
    ;;
--scratch)
    echo "$scratch"
    exit 0
    ;;
--only)
    only=${2:?--only needs a target name}
    shift 2
    ;;
esac
seconds_of() {
    # imageio, engine, then the others.
    local imageio=${1:-1800}
    local engine=${2:-$imageio}
    local others=${3:-$imageio}
    for name in imageio engine preset notice session options; do
        case $name in
        imageio) echo "$name $imageio" ;;
        engine) echo "$name $engine" ;;
        *) echo "$name $others" ;;
        esac
    done
}
if [ -n "$only" ]; then
    plan="$only ${1:-1800}"
else
    plan=$(seconds_of "$@")
fi

probe=$(mktemp -d)
cleanup() { rm -rf "$probe" "$scratch"; }
trap cleanup EXIT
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
cmake --build "$tree" -j "$(nproc)" --target klImageIO_fuzz klImageIO_seeds klEnhance_fuzz \
    klPreset_fuzz klUpdateNotice_fuzz klhostSession_fuzz klhostOptions_fuzz

# A folder left by a killed run of this tree goes first.
rm -rf "$scratch"
mkdir -m 700 "$scratch"
export KL_FUZZ_SCRATCH=$scratch

# Seeds: the image library's from the shared photographs (crops in every
# layout it reads), the engine's from a few parameter sets, the others from
# small files of each layout.
corpus=$tree/corpus
for name in imageio engine preset notice session options; do mkdir -p "$corpus/$name"; done
if [ -z "$(ls -A "$corpus/imageio")" ]; then
    "$tree/out/klImageIO_seeds" "$corpus/imageio" "$root"/../shared/testdata/*.png >/dev/null
fi
if [ -z "$(ls -A "$corpus/engine")" ]; then
    # width, height, depth, sampling, method, quality, phase, then 14
    # big-endian floats: editor defaults, strong settings and a NaN for
    # klEnhJpegRGB; the defaults for High fidelity and for Best, quality 30.
    printf '\x40\x00\x30\x00\x82\x00\x1f\x00\x3f\x00\x00\x00\x00\x00\x00\x00\x3f\x00\x00\x00\x3f\x80\x00\x00\x3f\x4c\xcc\xcd\x40\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x3f\x19\x99\x9a\x3f\x00\x00\x00\x3a\x83\x12\x6f\x3f\x80\x00\x00\x00\x00\x00\x00' >"$corpus/engine/defaults"
    printf '\x40\x00\x30\x00\x82\x01\x1f\x00\x3f\x00\x00\x00\x00\x00\x00\x00\x3f\x00\x00\x00\x3f\x80\x00\x00\x3f\x4c\xcc\xcd\x40\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x3f\x19\x99\x9a\x3f\x00\x00\x00\x3a\x83\x12\x6f\x3f\x80\x00\x00\x00\x00\x00\x00' >"$corpus/engine/fidelity"
    printf '\x40\x00\x30\x00\x82\x02\x1f\x00\x3f\x00\x00\x00\x00\x00\x00\x00\x3f\x00\x00\x00\x3f\x80\x00\x00\x3f\x4c\xcc\xcd\x40\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x3f\x19\x99\x9a\x3f\x00\x00\x00\x3a\x83\x12\x6f\x3f\x80\x00\x00\x00\x00\x00\x00' >"$corpus/engine/best"
    printf '\x90\x01\x50\x01\x82\x00\x1f\x00\x3f\x80\x00\x00\x3d\xcc\xcc\xcd\x3f\x00\x00\x00\x40\x40\x00\x00\x40\x00\x00\x00\x40\x00\x00\x00\x3d\xcc\xcc\xcd\x3d\x4c\xcc\xcd\x3d\x4c\xcc\xcd\x3f\x19\x99\x9a\x40\x20\x00\x00\x3d\x4c\xcc\xcd\x40\x00\x00\x00\x3f\x80\x00\x00\x11\x22\x33' >"$corpus/engine/strong"
    printf '\x20\x00\x20\x00\x82\x00\x1f\x00\x7f\xc0\x00\x00' >"$corpus/engine/nan"
fi
if [ -z "$(ls -A "$corpus/preset")" ]; then
    cp "$root"/editor/presets/*.kvp "$corpus/preset/"
    printf '<root><Mosvel Version="3.1"><Soft_Look AUTHOR="a" Mod="1" MRA="800" MCM="2999"/></Mosvel></root>' \
        >"$corpus/preset/format3.kvp"
    printf '<root><Mosvel Version="0.9"><Old/></Mosvel></root>' >"$corpus/preset/refused.kvp"
fi
if [ -z "$(ls -A "$corpus/notice")" ]; then
    printf '<Mosvel><version>4.0.3</version><link linux_setup="/updates/setup.run" sha256="00ff"/><notes>Sharper edges.</notes></Mosvel>' \
        >"$corpus/notice/full"
    printf '<Mosvel><version>4.0.10</version></Mosvel>' >"$corpus/notice/short"
fi
if [ -z "$(ls -A "$corpus/session")" ]; then
    # "KLHS", the ten defaults as doubles, an empty global block.
    perl -e 'print "KLHS", pack("V", 80), pack("d<10", 0, 2, 1, 0.8, 0, 0, 0.5, 0.05, 1, 0), pack("V", 0)' \
        >"$corpus/session/defaults"
    perl -e 'print "KLHS", pack("V", 3), "abc", pack("V", 2), "xy"' >"$corpus/session/small"
fi
if [ -z "$(ls -A "$corpus/options")" ]; then
    # Arguments separated by NUL bytes.
    arguments() { perl -e 'print join("\0", @ARGV)' -- "$@"; }
    arguments in.jpg -o out.png --param MRA=0.6 -q >"$corpus/options/single"
    arguments -j 2 -R folder -O out --format png --suffix -clean --skip-existing >"$corpus/options/batch"
    arguments --jpeg-quality=85 --jpeg-sampling 420 --method standard - -o - >"$corpus/options/stdio"
fi

status=0
run() {
    local name=$1 seconds=$2 program=$3
    local log=$tree/$name.log
    [ "$seconds" -gt 0 ] || return 0
    echo "fuzz: $name for $seconds s"
    if ! (cd "$tree" && OMP_NUM_THREADS=1 "$program" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=60 \
            -print_final_stats=1 "$corpus/$name" >"$log" 2>&1); then
        status=1
        grep -E "ERROR|SUMMARY|Test unit written" "$log" | head -20
    fi
    local last
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    echo "  last status: ${last:-none}"
    grep -E "stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb" "$log" || true
}
while read -r name seconds; do
    case $name in
    imageio) run imageio "$seconds" "$tree/out/klImageIO_fuzz" ;;
    engine) run engine "$seconds" "$tree/out/klEnhance_fuzz" ;;
    preset) run preset "$seconds" "$tree/out/klPreset_fuzz" ;;
    notice) run notice "$seconds" "$tree/out/klUpdateNotice_fuzz" ;;
    session) run session "$seconds" "$tree/out/klhostSession_fuzz" ;;
    options) run options "$seconds" "$tree/out/klhostOptions_fuzz" ;;
    *) echo "fuzz: no target '$name'" >&2; exit 2 ;;
    esac
done <<<"$plan"
exit $status
