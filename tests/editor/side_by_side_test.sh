#!/usr/bin/env bash
# Runs side by side, interrupts and orphans, with the real editor and engine:
# - eight klhost runs at once equal the same runs made alone;
# - a run whose editor is killed fails with its cause, the run beside it
#   succeeds, and the next run works;
# - objects of a dead run are removed by the next run, those of a live one kept;
# - SIGINT during processing and during the save: exit 1, "cancelled", no
#   output, no temporary file; a SIGINT ignored from the start stays ignored;
# - an editor whose klhost is killed exits within a second.
# Nothing of any run may stay in /dev/shm.
#   side_by_side_test.sh KLHOST EDITOR_DIR KLREG E2E_TOOL TESTDATA_DIR
source "$(dirname "$0")/run_world.sh"
uid=$(id -u)
heavy=(--param MRA=0.9 --param MNS=0.5 --param ACB=0.5 --param MSP=1.5)

fail() { echo "FAIL: $*" >&2; exit 1; }
# A process that has ended but is not yet reaped (a zombie) counts as gone.
alive() { [ -e "/proc/$1/stat" ] && ! grep -qE '^[0-9]+ \(.*\) Z' "/proc/$1/stat" 2>/dev/null; }
# The exchange objects of the runs of klhost process $1.
objects_of() { ls /dev/shm | grep -E "^__korvaneMosvel_[a-zA-Z]+_${uid}_$1_" || true; }
# Waits for the editor child of klhost $1; prints its pid.
editor_of() {
    for _ in $(seq 1 500); do
        local child
        child=$(pgrep -P "$1" -x klmosvel4_x64 || true)
        if [ -n "$child" ]; then echo "$child"; return 0; fi
        sleep 0.01
    done
    return 1
}

# ---- eight at once equal eight alone
n=0
for name in kodim03 kodim05 kodim15 kodim23; do
    for bits in 8 16; do
        "$tool" degrade "$testdata/$name.png" "$work/in$n.png" 30 "$bits"
        n=$((n + 1))
    done
done
for i in $(seq 0 7); do
    "$klhost" "$work/in$i.png" -o "$work/alone$i.png" --param MRA=0.6 --param MNS=0.2
done
pids=()
for i in $(seq 0 7); do
    "$klhost" "$work/in$i.png" -o "$work/together$i.png" --param MRA=0.6 --param MNS=0.2 &
    pids+=($!)
done
for i in $(seq 0 7); do
    wait "${pids[$i]}" || fail "run $i of eight at once failed"
    "$tool" compare "$work/alone$i.png" "$work/together$i.png" same >/dev/null ||
        fail "run $i differs from the same run made alone"
    [ -z "$(objects_of "${pids[$i]}")" ] || fail "run $i left objects in /dev/shm"
done
echo "eight at once: OK"

# ---- the editor of one of two runs is killed
convert "$testdata/kodim05.png" -resize 300% "$work/big.png"
"$klhost" "$work/big.png" -o "$work/killed.png" "${heavy[@]}" 2>"$work/killed.err" &
victim=$!
"$klhost" "$work/in0.png" -o "$work/beside.png" --param MRA=0.6 &
beside=$!
editor=$(editor_of "$victim") || fail "the editor never started"
kill -KILL "$editor"
set +e
wait "$victim"; victim_rc=$?
wait "$beside"; beside_rc=$?
set -e
[ "$victim_rc" = 2 ] || fail "the run whose editor was killed exited $victim_rc"
grep -q "The editor ended without an outcome: it was ended by signal 9" "$work/killed.err" ||
    fail "no cause: $(cat "$work/killed.err")"
[ "$beside_rc" = 0 ] || fail "the run beside it exited $beside_rc"
[ ! -e "$work/killed.png" ] || fail "the failed run wrote its output"
[ -z "$(objects_of "$victim")$(objects_of "$beside")" ] || fail "objects left in /dev/shm"
"$klhost" "$work/in1.png" -o "$work/next.png" --param MRA=0.6 || fail "the next run failed"
echo "killed editor: OK"

# ---- leftovers of a dead run go, those of a live one stay
true & dead=$!
wait "$dead"
for base in param rgb srcIcc; do
    for tail in "" Info; do
        printf x >"/dev/shm/__korvaneMosvel_${base}_${uid}_${dead}_7$tail"
        printf x >"/dev/shm/__korvaneMosvel_${base}_${uid}_$$_7$tail"
    done
done
"$klhost" "$work/in1.png" -o "$work/after-dead.png" || fail "a run with leftovers failed"
[ -z "$(objects_of "$dead")" ] || fail "a dead run's objects stayed: $(objects_of "$dead")"
[ "$(objects_of $$ | wc -l)" = 6 ] || fail "a live run's objects were removed"
rm -f /dev/shm/__korvaneMosvel_*_"${uid}_$$_7"*
echo "leftovers: OK"

# ---- interrupts (job control, so background runs take SIGINT as a terminal's would)
mkdir -p "$work/out"
set -m
"$klhost" "$work/big.png" -o "$work/out/int.png" "${heavy[@]}" 2>"$work/int.err" &
run=$!
editor=$(editor_of "$run") || fail "the editor never started"
kill -INT "$run"
set +e; wait "$run"; rc=$?; set -e
[ "$rc" = 1 ] || fail "SIGINT during processing: exit $rc"
grep -q cancelled "$work/int.err" || fail "SIGINT during processing: $(cat "$work/int.err")"
[ -z "$(ls -A "$work/out")" ] || fail "SIGINT during processing left: $(ls -A "$work/out")"
[ -z "$(objects_of "$run")" ] || fail "SIGINT during processing left objects"
alive "$editor" && fail "the editor outlived its cancelled run"

# During the save: a large 16-bit PNG takes a while to compress.
convert "$testdata/kodim23.png" -resize 500% -depth 16 "$work/huge.png"
"$klhost" "$work/huge.png" -o "$work/out/save.png" 2>"$work/save.err" &
run=$!
seen=0
for _ in $(seq 1 6000); do
    if [ -n "$(ls -A "$work/out")" ]; then seen=1; break; fi
    sleep 0.005
done
[ "$seen" = 1 ] || fail "the save was never seen"
kill -INT "$run"
set +e; wait "$run"; rc=$?; set -e
[ "$rc" = 1 ] || fail "SIGINT during the save: exit $rc ($(cat "$work/save.err"))"
[ -z "$(ls -A "$work/out")" ] || fail "SIGINT during the save left: $(ls -A "$work/out")"
[ -z "$(objects_of "$run")" ] || fail "SIGINT during the save left objects"
set +m

# Without job control a background job ignores SIGINT, and klhost keeps it so.
"$klhost" "$work/in2.png" -o "$work/out/ignored.png" --param MRA=0.6 &
run=$!
editor_of "$run" >/dev/null || true
kill -INT "$run"
wait "$run" || fail "an ignored SIGINT stopped the run"
[ -e "$work/out/ignored.png" ] || fail "an ignored SIGINT lost the output"
echo "interrupts: OK"

# ---- the editor of a killed klhost exits within a second
set -m
"$klhost" "$work/big.png" -o "$work/orphan.png" "${heavy[@]}" 2>/dev/null &
run=$!
editor=$(editor_of "$run") || fail "the editor never started"
sleep 0.2
kill -KILL "$run"
wait "$run" 2>/dev/null || true
set +m
for _ in $(seq 1 100); do
    alive "$editor" || break
    sleep 0.01
done
alive "$editor" && fail "the orphaned editor still runs after a second"
"$klhost" "$work/in3.png" -o "$work/after-orphan.png" || fail "the run after the orphan failed"
[ -z "$(objects_of "$run")" ] || fail "the killed run's objects stayed after the next run"
echo "orphan: OK"
echo "side by side: OK"
