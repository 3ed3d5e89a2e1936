#!/usr/bin/env bash
# Builds the engine and prints the quality and speed table for the shared
# photographs (or the PNG files given) to standard output.
# "--presets editor/presets" scores the predefined presets instead, each on
# the photographs degraded as it expects (their gains are noted beside the
# scenarios in bench/quality_report.cpp); "--try NAME V0 .. V9" one set;
# "--methods" only the standard and high-fidelity methods (and Best) beside ffmpeg's spp
# (which the full report ends with too).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KL_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target quality_report preset_values >/dev/null
if [[ ${1:-} == --presets ]]; then
  # The editor reads the preset files; the report scores their values.
  "$build/out/preset_values" "${2:?usage: quality_report.sh --presets FOLDER}" |
    "$build/out/quality_report" --presets
  exit
fi
[[ ${1:-} == --* ]] && exec "$build/out/quality_report" "$@"
echo "# Artifact reduction: quality and speed ($(nproc) threads, $(date -u +%Y-%m-%d))"
"$build/out/quality_report" "$@"
