#!/bin/bash
# Screenshots of the filter inside GIMP under Xvfb: GIMP's menu
# Filters > Enhance with the entry "Korvane Mosvel 4 (JPEG Artifacts)...",
# and the editor window that the entry opens from GIMP on a photograph.
# The editor is then cancelled with Escape, and the layer is checked to be
# untouched.
#
#   scripts/gimp_screenshots.sh [BUILD_DIR [OUT_DIR [PHOTO]]]
#
# BUILD_DIR defaults to ./build; it must hold the built GIMP plug-in, the
# editor and klreg (cmake --build BUILD_DIR --target korvane-mosvel4
# klmosvel4_x64 klreg). Writes OUT_DIR/gimp_menu.png and gimp_editor.png
# (default: ./screenshots). Needs GIMP, Xvfb, xdotool and ImageMagick's
# import (scripts/setup.sh installs them).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=${2:-$PWD/screenshots}
photo=$(realpath "${3:-$root/../shared/testdata/kodim23.png}")
KL_GIMP_PLUGIN=$(find "$build" -name korvane-mosvel4 -type f -perm -u+x | head -n 1)
editor=$(find "$build" -name klmosvel4_x64 -type f -perm -u+x | head -n 1)
klreg=$(find "$build" -name klreg -type f -perm -u+x | head -n 1)
if [[ ! -x $KL_GIMP_PLUGIN || ! -x $editor || ! -x $klreg ]]; then
    echo "gimp_screenshots.sh: build korvane-mosvel4, klmosvel4_x64 and klreg in $build first" >&2
    exit 2
fi
[[ -r $photo ]] || { echo "gimp_screenshots.sh: cannot read $photo" >&2; exit 2; }
for program in gimp Xvfb xdotool import; do
    command -v $program >/dev/null ||
        { echo "gimp_screenshots.sh: needs gimp, Xvfb, xdotool and import" >&2; exit 2; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d)
source "$root/scripts/gimp_xsession.sh"
trap 'gimp_stop; rm -rf "$work"' EXIT

# The editor's settings, registry and presets, as an installation has them;
# its window on the Xvfb display.
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime KL_REGISTRY_ROOT=$work/registry
mkdir -p "$XDG_CONFIG_HOME/KorvaneLabs" "$XDG_RUNTIME_DIR" "$work/Presets"
chmod 700 "$XDG_RUNTIME_DIR"
printf '[General]\ntab1Sliders=true\ntab2Sliders=true\n' \
    > "$XDG_CONFIG_HOME/KorvaneLabs/korvanemosvel4.conf"
"$klreg" set 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\klmosvel4_x64.exe' \
    Path --text "$(dirname "$editor")"
"$klreg" set 'HKLM\SOFTWARE\Wow6432Node\Korvane Labs\Korvane Mosvel 4\InstallPath' "" \
    --text "$work/"
cp "$root"/editor/presets/*.kvp "$work/Presets/"
export QT_QPA_PLATFORM=xcb

gimp_start
sf "(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE \"$photo\" \"$photo\"))))
      (gimp-display-new img))" >/dev/null
save() {  # NAME: the displayed image into $work/NAME
    sf "(let* ((img (vector-ref (cadr (gimp-image-list)) 0)))
          (gimp-file-save RUN-NONINTERACTIVE img (car (gimp-image-get-active-drawable img))
                          \"$work/$1\" \"$work/$1\"))" >/dev/null
}
save before.png
gimp_window=$(xdotool search --sync --name "$(basename "${photo%.*}")" | head -n 1)

# Filters (Alt+R), down past "Reset all Filters" and "Blur" to "Enhance".
xdotool windowfocus --sync "$gimp_window" key alt+r
sleep 0.5
xdotool key Down Down Right
sleep 1
import -window root "$out/gimp_menu.png"
echo "$out/gimp_menu.png"

# The entry's mnemonic K runs it: the editor opens from GIMP.
xdotool key k
if ! editor_window=$(timeout 60 xdotool search --sync --name '^Korvane Mosvel 4$' | head -n 1) ||
    [[ -z $editor_window ]]; then
    echo "gimp_screenshots.sh: the editor window did not come up" >&2
    cat "$work/gimp.log" >&2
    exit 1
fi
# Time for the first preview.
sleep 6
import -window root "$out/gimp_editor.png"
echo "$out/gimp_editor.png"

# Escape is the editor's Cancel: GIMP gets the layer back untouched.
xdotool windowfocus --sync "$editor_window" key Escape
for _ in $(seq 100); do
    xdotool search --name '^Korvane Mosvel 4$' >/dev/null 2>&1 || break
    sleep 0.2
done
save after.png
cmp -s <(convert "$work/before.png" rgb:-) <(convert "$work/after.png" rgb:-) ||
    { echo "gimp_screenshots.sh: the cancelled run changed the layer" >&2; exit 1; }
