#!/usr/bin/env bash
# The desktop's "Open With" launcher with the real klhost and plug-in and the
# test editor (it inverts the pixels), without a display: the result goes
# beside the photo as NAME-clean.EXT, then NAME-clean-2.EXT, never over a
# file that exists; the photo stays as it was; a cancelled window writes
# nothing, a failure is told; the desktop entry validates.
#   launcher_test.sh LAUNCHER KLREG EDITOR_DOUBLE DESKTOP_FILE
set -euo pipefail
launcher=$1 klreg=$2 double=$3 entry=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KL_REGISTRY_ROOT=$work/registry XDG_CONFIG_HOME=$work/config KL_TEST_EDITOR_LOG=$work/editor.log
unset DISPLAY WAYLAND_DISPLAY KL_TEST_EDITOR_MODE
mkdir "$work/editor"
ln -s "$double" "$work/editor/klmosvel4_x64"
"$klreg" set 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\klmosvel4_x64.exe' \
    Path --text "$work/editor"
fail() { echo "FAIL: $*" >&2; exit 1; }

desktop-file-validate "$entry" || fail "the desktop entry does not validate"

mkdir "$work/My Photos"
photo="$work/My Photos/Holiday 1.JPG"
convert -size 16x8 gradient:red-blue -quality 90 "JPEG:$photo"
before=$(md5sum <"$photo")

"$launcher" "$photo" >"$work/out" || fail "the first run failed"
[ -f "$work/My Photos/Holiday 1-clean.JPG" ] || fail "no Holiday 1-clean.JPG"
grep -qF "saved as $work/My Photos/Holiday 1-clean.JPG" "$work/out" || fail "not told where: $(cat "$work/out")"
grep -q "showUI=1" "$work/editor.log" || fail "the editor was not asked for its window"
first=$(md5sum <"$work/My Photos/Holiday 1-clean.JPG")

"$launcher" "$photo" >"$work/out" || fail "the second run failed"
[ -f "$work/My Photos/Holiday 1-clean-2.JPG" ] || fail "no Holiday 1-clean-2.JPG"
[ "$(md5sum <"$work/My Photos/Holiday 1-clean.JPG")" = "$first" ] || fail "the first result was replaced"
# A dangling link takes a name too.
ln -s "$work/nowhere" "$work/My Photos/Holiday 1-clean-3.JPG"
"$launcher" "$photo" >/dev/null || fail "the third run failed"
[ -f "$work/My Photos/Holiday 1-clean-4.JPG" ] || fail "a dangling link's name was used"
[ "$(md5sum <"$photo")" = "$before" ] || fail "the photo itself changed"

export KL_TEST_EDITOR_MODE=cancel
status=0
"$launcher" "$photo" >"$work/out" 2>&1 || status=$?
[ "$status" = 1 ] || fail "a cancelled window exits $status"
[ ! -e "$work/My Photos/Holiday 1-clean-5.JPG" ] || fail "a cancelled window wrote a file"

export KL_TEST_EDITOR_MODE=error
status=0
"$launcher" "$photo" >"$work/out" 2>&1 || status=$?
[ "$status" = 2 ] || fail "a failure exits $status"
grep -q "could not be cleaned" "$work/out" || fail "the failure was not told: $(cat "$work/out")"
grep -q "Cannot Proceed" "$work/out" || fail "klhost's message was not shown: $(cat "$work/out")"
[ ! -e "$work/My Photos/Holiday 1-clean-5.JPG" ] || fail "a failed run wrote a file"
echo "launcher: OK"
