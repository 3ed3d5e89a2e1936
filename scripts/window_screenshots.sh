#!/bin/bash
# Screenshots of the editor window under Xvfb, on a photograph at 200 %
# (as a run opens) and at the fit scale, both parameter sections expanded,
# the preset panel with the predefined presets and their thumbnails; at the
# size a first start chooses; with a preset picked; with the save-preset
# dialog open; with the "Processing…" mark over the view; after three
# snapshots, stepped back to the second; once more at 200 % with
# LANG=ja_JP.UTF-8, which shows the Japanese catalogue; and on the
# photograph saved as a quality-20 JPEG, opened as the editor opens a file:
# its first look (the automatic values applied), and the split view at
# 200 %.
#
#   scripts/window_screenshots.sh [BUILD_DIR [OUT_DIR [PHOTO]]]
#
# BUILD_DIR defaults to ./build; it must hold the built kl_window_shot and
# klreg (cmake --build BUILD_DIR --target kl_window_shot klreg). Writes
# OUT_DIR/window_200.png, window_fit.png, window_first.png, window_picked.png,
# window_save.png, window_processing.png, window_snapshots.png,
# window_ja.png, window_first_jpeg.png and window_split.png (default:
# ./screenshots). The Japanese window needs a
# Japanese font (scripts/setup.sh installs one).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=${2:-$PWD/screenshots}
photo=${3:-$root/../shared/testdata/kodim23.png}
shot=$(find "$build" -name kl_window_shot -type f -perm -u+x | head -n 1)
klreg=$(find "$build" -name klreg -type f -perm -u+x | head -n 1)
if [[ ! -x $shot || ! -x $klreg ]]; then
    echo "window_screenshots.sh: build kl_window_shot and klreg in $build first" >&2
    exit 2
fi
[[ -r $photo ]] || { echo "window_screenshots.sh: cannot read $photo" >&2; exit 2; }
command -v Xvfb >/dev/null && command -v import >/dev/null ||
    { echo "window_screenshots.sh: needs Xvfb and ImageMagick's import" >&2; exit 2; }
mkdir -p "$out"

work=$(mktemp -d)
xvfb_pid=
shot_pid=
cleanup() {
    [[ -n $shot_pid ]] && kill "$shot_pid" 2>/dev/null || true
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Settings and registry of their own: both sections open, a preset folder.
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime KL_REGISTRY_ROOT=$work/registry \
    XDG_DATA_HOME=$work/data
mkdir -p "$XDG_CONFIG_HOME/KorvaneLabs" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf '[General]\ntab1Sliders=true\ntab2Sliders=true\n' \
    > "$XDG_CONFIG_HOME/KorvaneLabs/korvanemosvel4.conf"
"$klreg" set 'HKLM\SOFTWARE\Wow6432Node\Korvane Labs\Korvane Mosvel 4\InstallPath' "" \
    --text "$work/"
mkdir -p "$work/Presets"
cp "$root"/editor/presets/*.kvp "$work/Presets/"
# The photograph as a heavily compressed JPEG (4:2:0), as the main job makes it.
jpeg=$work/photo-q20.jpg
convert "$photo" -quality 20 -sampling-factor 2x2 "$jpeg"

# A free display number.
display=99
while [[ -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x900x24 -nolisten tcp -noreset &
xvfb_pid=$!
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done

for zoom in 200 fit first picked save processing snapshots ja first_jpeg split; do
    mode=$zoom
    picture=$photo
    [[ $zoom == first_jpeg || $zoom == split ]] && picture=$jpeg
    locale=(env)
    if [[ $zoom == ja ]]; then
        mode=200
        locale=(env -u LC_ALL -u LC_MESSAGES LANG=ja_JP.UTF-8)
    fi
    coproc SHOT { exec "${locale[@]}" "$shot" "$picture" "$mode" 2>&1; }
    shot_pid=$SHOT_PID
    ready=
    while read -r -t 60 line <&"${SHOT[0]}"; do
        [[ $line == ready ]] && { ready=1; break; }
        echo "$line" >&2
    done
    if [[ -z $ready ]]; then
        echo "window_screenshots.sh: the window did not come up ($zoom)" >&2
        exit 1
    fi
    import -window root "$out/window_$zoom.png"
    kill "$shot_pid"
    wait "$shot_pid" 2>/dev/null || true
    shot_pid=
    echo "$out/window_$zoom.png"
done
