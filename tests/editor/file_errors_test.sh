#!/usr/bin/env bash
# The built editor, started on an image without a display, writes the
# errors of the user's preset files to standard error through its own
# message handler: a damaged file and one of a format it refuses.
#   file_errors_test.sh EDITOR
set -euo pipefail
editor=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
presets=$work/data/korvanemosvel4/Presets
mkdir -p "$presets" "$work/registry"
printf '<root><KorvaneLabs><Mosvel Version="4.0.2"><A NAME="A"><Parameters' >"$presets/broken.kvp"
printf '<root><Mosvel Version="0.9"><Old/></Mosvel></root>' >"$presets/old.kvp"
convert -size 16x16 xc:gray "$work/picture.png"

# No registry (no installed presets), no display: the window is built, its
# presets read, and the run ends for want of a display.
set +e
XDG_DATA_HOME=$work/data KL_REGISTRY_ROOT=$work/registry QT_QPA_PLATFORM=offscreen \
    "$editor" "$work/picture.png" >"$work/out" 2>"$work/err"
set -e
cat "$work/err"
grep -qxF "Error: Failed to parse file $presets/broken.kvp: Premature end of document." "$work/err" ||
    { echo "FAIL: no parse error on standard error" >&2; exit 1; }
grep -qF "Cannot import preset." "$work/err" ||
    { echo "FAIL: no format error on standard error" >&2; exit 1; }
echo "file errors on standard error: OK"
