#!/usr/bin/env bash
# Makes the Debian package korvanemosvel4_VERSION_ARCH.deb with CPack: installs
# what is missing, configures a build tree for the prefix /usr (the programs
# then find their registry in /etc/klregistry), without tests and
# benchmarks, builds it and packs it. Prints the package's path.
#
# usage: bash scripts/package.sh [BUILD_DIR]     (default: build-pkg)
#        sudo apt-get install ./build-pkg/korvanemosvel4_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-pkg}
mkdir -p "$build"
build=$(cd "$build" && pwd)
log="$build/package.log"

bash "$root/scripts/setup.sh"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
rm -f "$build"/korvanemosvel4_*.deb
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
         -DKL_BUILD_TESTS=OFF -DKL_BUILD_BENCH=OFF "${launcher[@]}" &&
       cmake --build "$build" -j "$(nproc)" &&
       cmake --build "$build" --target package; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "package: the build failed; the whole log is in $log" >&2
  exit 2
fi
ls "$build"/korvanemosvel4_*.deb
