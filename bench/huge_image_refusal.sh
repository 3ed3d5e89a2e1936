#!/usr/bin/env bash
# Time and peak memory of klhost refusing a PNG that declares 37000 x 37000
# pixels: the refusal comes from the file's header, before any decoding.
#   bench/huge_image_refusal.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x90\x88\x00\x00\x90\x88\x08\x02\x00\x00\x00\x85\x07\xb3\x6d\x00\x00\x00\x08\x49\x44\x41\x54\x78\x9c\x03\x00\x00\x00\x00\x01\x48\x06\x89\xd2\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82' >"$work/huge.png"
set +e
/usr/bin/time -f "%e %M" -o "$work/time" "$build/out/klhost" "$work/huge.png" -o "$work/out.png" 2>"$work/err"
rc=$?
set -e
read -r seconds kilobytes < <(tail -n 1 "$work/time")
echo "exit code:   $rc (2 expected)"
echo "message:     $(cat "$work/err")"
echo "time:        $seconds s"
echo "peak memory: $((kilobytes / 1024)) MB"
