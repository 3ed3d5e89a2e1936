#!/usr/bin/env bash
# A batch split over machines, simulated here: N runs of klhost --shard K/N
# over the same inputs, all writing into one shared output folder (klhost
# refuses an output that exists, so a file written twice fails a run).
# Together they write every output exactly once, each part is the same
# wherever the inputs are mounted, --files-from reads the same inputs from a
# list, and the options refuse what they cannot do. The plug-in runs with the
# test editor (it inverts the pixels).
#   klhost_shard_test.sh KLHOST KLREG EDITOR_DOUBLE
set -euo pipefail
klhost=$1 klreg=$2 double=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KL_REGISTRY_ROOT=$work/registry XDG_CONFIG_HOME=$work/config KL_TEST_EDITOR_LOG=$work/editor.log
unset DISPLAY WAYLAND_DISPLAY KL_TEST_EDITOR_MODE
mkdir "$work/editor"
ln -s "$double" "$work/editor/klmosvel4_x64"
"$klreg" set 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\klmosvel4_x64.exe' \
    Path --text "$work/editor"

export LC_ALL=C
fail() { echo "FAIL: $*" >&2; exit 1; }
# The files below a folder, relative to it, one a line, sorted.
listing() { (cd "$1" && find . -type f | sed 's|^\./||' | sort); }

# 24 photos in three folders.
photos=$work/mnt1/photos
for folder in 2019 2020 2021/summer; do
    mkdir -p "$photos/$folder"
    for i in 1 2 3 4 5 6 7 8; do
        convert -size 8x6 "gradient:#$((i + 1))0$((i + 1))0a0-#30c0$i$i" "$photos/$folder/img$i.png"
    done
done
all=$(listing "$photos")

n=4
shared=$work/shared-out
for k in $(seq 0 $((n - 1))); do
    "$klhost" -q -R --format png --shard "$k/$n" -O "$shared" "$photos" 2>"$work/err$k" ||
        { cat "$work/err$k"; fail "part $k/$n failed"; }
    listing "$shared" >"$work/after$k"
done
[ "$(listing "$shared")" = "$all" ] || fail "the parts together did not write every output"
# Each part wrote something, and no part wrote what an earlier one had.
prev=/dev/null
for k in $(seq 0 $((n - 1))); do
    [ "$(comm -13 "$prev" "$work/after$k" | wc -l)" -gt 0 ] || fail "part $k/$n wrote nothing"
    prev=$work/after$k
done
echo "$n parts wrote each of $(echo "$all" | wc -l) outputs once"

# Two inputs that make one output (a.jpg and a.png with --format png) fall
# in one part, which writes one of them and refuses the other.
mkdir "$work/dupes"
cp "$photos/2019/img1.png" "$work/dupes/a.jpg"
cp "$photos/2019/img2.png" "$work/dupes/a.png"
holders=0
for k in $(seq 0 $((n - 1))); do
    if "$klhost" --format png --shard "$k/$n" -O "$work/dupes-out" "$work/dupes" 2>"$work/dupes$k"; then
        grep -q "holds 0 of the 2 files" "$work/dupes$k" || fail "part $k/$n: $(cat "$work/dupes$k")"
    else
        grep -q "another input is already written to" "$work/dupes$k" || fail "part $k/$n: $(cat "$work/dupes$k")"
        holders=$((holders + 1))
    fi
done
[ "$holders" = 1 ] || fail "a.jpg and a.png fell in $holders parts"

# The same part, with the inputs mounted elsewhere and listed by --files-from
# (relative paths of the files themselves: each one's folder is its own).
mkdir -p "$work/other/mount"
cp -r "$photos" "$work/other/mount/photos"
for k in 1 3; do
    "$klhost" -q -R --format png --shard "$k/$n" -O "$work/moved$k" "$work/other/mount/photos"
    "$klhost" -q -R --format png --shard "$k/$n" -O "$work/again$k" "$photos"
    [ "$(listing "$work/moved$k")" = "$(listing "$work/again$k")" ] ||
        fail "part $k/$n depends on where the photos are"
done
(cd "$photos/2020" && ls img*.png) >"$work/list"
(cd "$photos/2020" && "$klhost" -q --files-from "$work/list" -O "$work/fromlist" &&
    ls img3.png | "$klhost" -q --files-from - --shard 0/1 -O "$work/fromstdin")
[ "$(listing "$work/fromlist")" = "$(sed -n p "$work/list")" ] || fail "--files-from did not read every input"
[ "$(listing "$work/fromstdin")" = "img3.png" ] || fail "--files-from - did not read standard input"

# Refusals, before any work.
refused() {
    local want=$1
    shift
    if "$klhost" "$@" >/dev/null 2>"$work/refusal"; then fail "accepted: $*"; fi
    grep -qF -- "$want" "$work/refusal" || { cat "$work/refusal"; fail "no '$want' for: $*"; }
}
refused "--shard takes K/N" --shard 4/4 -O "$work/x" "$photos"
refused "--shard takes K/N" --shard 1 -O "$work/x" "$photos"
refused "--shard takes K/N" --shard -1/4 -O "$work/x" "$photos"
refused "--shard needs -O FOLDER" --shard 0/2 "$photos/2019/img1.png" -o "$work/x.png"
refused "--shard cannot split standard input" --shard 0/2 -O "$work/x" - <"$photos/2019/img1.png"
refused "--files-from needs -O FOLDER" --files-from "$work/list" -o "$work/x.png"
refused "cannot read the list" --files-from "$work/missing" -O "$work/x"
refused "can be read only once" --files-from - -O "$work/x" - </dev/null
[ ! -e "$work/x" ] && [ ! -e "$work/x.png" ] || fail "a refused run wrote something"
echo "shards: OK"
