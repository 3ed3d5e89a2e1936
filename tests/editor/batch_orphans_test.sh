#!/usr/bin/env bash
# A batch killed with SIGKILL takes its runs with it: within a second no
# worker, no editor, no temporary output and no exchange object of theirs is
# left, no output is written after the kill, and --skip-existing then
# completes the batch.
#   batch_orphans_test.sh KLHOST EDITOR_DIR KLREG E2E_TOOL TESTDATA_DIR
source "$(dirname "$0")/run_world.sh"
uid=$(id -u)

fail() { echo "FAIL: $*" >&2; exit 1; }
alive() { [ -e "/proc/$1/stat" ] && ! grep -qE '^[0-9]+ \(.*\) Z' "/proc/$1/stat" 2>/dev/null; }
objects_of() { ls /dev/shm | grep -E "^__korvaneMosvel_[a-zA-Z]+_${uid}_$1_" || true; }

# Runs that take a few seconds each, so the batch is killed in mid-run.
mkdir -p "$work/in" "$work/out"
convert "$testdata/kodim05.png" -resize 300% "$work/big.png"
for i in 1 2 3 4 5 6; do cp "$work/big.png" "$work/in/photo$i.png"; done
args=(-j 2 "$work/in" -O "$work/out" --method standard --param MRA=0.9 --param MNS=0.5 -q)

set -m
"$klhost" "${args[@]}" 2>"$work/batch.err" &
batch=$!
# Both workers with their editors.
workers="" editors=""
for _ in $(seq 1 1000); do
    workers=$(pgrep -P "$batch" -x klhost || true)
    editors=""
    for w in $workers; do editors="$editors $(pgrep -P "$w" -x klmosvel4_x64 || true)"; done
    [ "$(echo $workers | wc -w)" = 2 ] && [ "$(echo $editors | wc -w)" = 2 ] && break
    sleep 0.01
done
[ "$(echo $editors | wc -w)" = 2 ] || fail "the batch never ran two files at once"
sleep 0.3
kill -KILL "$batch"
wait "$batch" 2>/dev/null || true
set +m
written=$(ls "$work/out")

# Within a second, nothing of the runs is left.
gone=0
for _ in $(seq 1 100); do
    left=""
    for p in $workers $editors; do alive "$p" && left="$left $p"; done
    temporary=$(ls -A "$work/out" | grep -F '.klhost-' || true)
    objects=""
    for w in $workers; do objects="$objects$(objects_of "$w")"; done
    if [ -z "$left$temporary$objects" ]; then gone=1; break; fi
    sleep 0.01
done
[ "$gone" = 1 ] || fail "a second after the kill: processes [$left], temporary files [$temporary], objects [$objects]"
# Had a run gone on, it would have written its output by now.
sleep 3
[ "$(ls "$work/out")" = "$written" ] || fail "written after the kill: $(ls "$work/out")"
echo "killed batch: nothing left"

# Resumed, it writes what is missing and leaves the rest.
before=$written
"$klhost" "${args[@]}" --skip-existing || fail "the resumed batch failed"
[ "$(ls "$work/out" | wc -l)" = 6 ] || fail "the resumed batch wrote: $(ls -A "$work/out")"
[ -z "$(ls -A "$work/out" | grep -F '.klhost-' || true)" ] || fail "temporary files after the resume"
echo "kept from the killed batch: ${before:-none}"
echo "batch orphans: OK"
