#!/usr/bin/env bash
# Builds the engine and prints the quality and speed table for the shared
# photographs (or the PNG files given) to standard output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KL_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target quality_report >/dev/null
echo "# Artifact reduction: quality and speed ($(nproc) threads, $(date -u +%Y-%m-%d))"
"$build/out/quality_report" "$@"
