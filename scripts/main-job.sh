#!/usr/bin/env bash
# The product's main job from the command line: installs what is missing,
# builds and installs everything under build-main/install, then cleans an
# image through the host program, the plug-in, the editor (no window) and
# the engine.
#
# usage: bash scripts/main-job.sh INPUT -o OUTPUT [--param KEY=VALUE ...]
#        (klhost --help lists every option and the ten parameters)
#
# The README's example input is the sample photograph the repository ships,
# docs/sample/parrots-q20.jpg (the parrots photograph saved as JPEG at
# quality 20, 4:2:0).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-main"
prefix="$build/install"
log="$build/main-job.log"

bash "$root/scripts/setup.sh"
mkdir -p "$build"
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKL_BUILD_TESTS=OFF \
         -DKL_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$prefix" &&
       cmake --build "$build" &&
       cmake --install "$build"; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "main-job: the build failed; the whole log is in $log" >&2
  exit 2
fi
exec "$prefix/bin/klhost" "$@"
