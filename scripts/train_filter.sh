#!/usr/bin/env bash
# Fits the high-fidelity method's trained luma filter again and rewrites
# engine/src/stages/trainedfilter_weights.inc. The photographs come from
# Debian's wallpaper packages (fetched, not installed); the engine they are
# restored with is built without the filter, in build-train.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
packages=(lomiri-wallpapers-16.04 lomiri-wallpapers-20.04 mate-backgrounds)
(cd "$work" && apt-get download "${packages[@]}")
for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$work/files"; done
b=$work/files/usr/share/backgrounds
photos=("$b"/*_by_*.jpg "$b"/mate/nature/*.jpg)
# Drawn wallpapers, not photographs.
keep=()
for p in "${photos[@]}"; do
  case $(basename "$p") in
    umang_* | Fossa_* | Infinite-Sea_* | Painting-Colors_*) ;;
    *) keep+=("$p") ;;
  esac
done
cmake -S "$root" -B "$root/build-train" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKL_TRAINED_FILTER=OFF \
  -DKL_BUILD_TESTS=OFF -DKL_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build-train" --target korvanemosvel4
PYTHONPATH="$root/build-train/out/python" /usr/bin/python3 "$root/scripts/train_filter.py" \
  --out "$root/engine/src/stages/trainedfilter_weights.inc" "${keep[@]}"
