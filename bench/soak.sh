#!/usr/bin/env bash
# Soak run of a klhost batch: 1,000 files of mixed sizes (96 x 64 to
# 1152 x 768), formats and depths (JPEG; PNG and TIFF with 8 and 16 bits),
# 2 % of them damaged, through klhost -j 2 with the real editor and engine.
# Prints files per minute, the peak resident memory of the runs (klhost's
# worker and its editor, sampled every 20 ms or so) per tenth of the batch, the batch's open file
# descriptors at its start and end, and the /dev/shm objects and temporary
# files before and after. Fails unless every good file was written exactly
# once (one rename into place each), every damaged file was reported by
# name, and nothing was left behind.
#   bench/soak.sh [BUILD_DIR [FILES]]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
total=${2:-1000}
root=$(cd "$(dirname "$0")/.." && pwd)
testdata=$root/../shared/testdata
work=$(mktemp -d)
watcher="" batch=""
# The watcher would otherwise outlive the script, holding whatever it inherited.
trap 'for p in $watcher $batch; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
export KL_REGISTRY_ROOT=$work/registry XDG_CONFIG_HOME=$work/config TMPDIR=$work/tmp
export XDG_RUNTIME_DIR=$work/runtime
unset DISPLAY WAYLAND_DISPLAY OMP_NUM_THREADS
mkdir -p "$TMPDIR" "$work/pool" "$work/in" "$work/out"
mkdir -m 700 "$XDG_RUNTIME_DIR"
"$build/out/klreg" set 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\klmosvel4_x64.exe' \
    Path --text "$build/out"
fail() { echo "soak: FAIL: $*" >&2; exit 1; }
command -v inotifywait >/dev/null || fail "inotifywait is missing (inotify-tools)"

# ---- the files: a pool of distinct ones, named over and over
echo "soak: making $total files" >&2
for photo in kodim03 kodim05 kodim15 kodim23; do
    for size in 96x64 256x171 512x341 768x512 1152x768; do
        base=$work/pool/$photo-$size
        convert "$testdata/$photo.png" -resize "$size!" "$base.png"
        convert "$base.png" -sampling-factor 2x2 -quality $((20 + RANDOM % 60)) "$base-q.jpg"
        convert "$base-q.jpg" -depth 8 "$base-8.png"
        convert "$base-q.jpg" -depth 16 "$base-16.png"
        convert "$base-q.jpg" -depth 8 -compress zip "$base-8.tif"
        convert "$base-q.jpg" -depth 16 -compress zip "$base-16.tif"
        rm "$base.png"
    done
done
mapfile -t pool < <(ls "$work/pool" | sort)
damaged_every=50  # 2 %
damaged=()
for i in $(seq 1 "$total"); do
    source=${pool[$((i % ${#pool[@]}))]}
    if [ $((i % damaged_every)) = 0 ]; then
        # Every format and depth, each damaged in every way.
        source=${pool[$((i / damaged_every * 13 % ${#pool[@]}))]}
    fi
    name=$(printf 'f%04d-%s' "$i" "$source")
    if [ $((i % damaged_every)) = 0 ]; then
        # Cut short, emptied or overwritten: each kind in each format.
        size=$(stat -c %s "$work/pool/$source")
        case $(((i / damaged_every) % 4)) in
        0) head -c $((size * 6 / 10)) "$work/pool/$source" >"$work/in/$name" ;;
        1) head -c $((size / 5)) "$work/pool/$source" >"$work/in/$name" ;;
        2) : >"$work/in/$name" ;;
        3) head -c 4096 /dev/urandom | cat <(head -c 16 "$work/pool/$source") - >"$work/in/$name" ;;
        esac
        damaged+=("$name")
    else
        cp "$work/pool/$source" "$work/in/$name"
    fi
done
good=$((total - ${#damaged[@]}))

# ---- before
uid=$(id -u)
shm_objects() { ls -A /dev/shm | grep -E "^__korvaneMosvel_[a-zA-Z]+_${uid}_" | sort || true; }
shm_before=$(shm_objects)
tmp_before=$(ls -A "$TMPDIR" | wc -l)

# ---- the run, watched: every rename into the output folder, and the
# memory of the runs and the batch's descriptors, sampled
inotifywait -m -q -e moved_to --format '%f' "$work/out" >"$work/renames" 2>/dev/null &
watcher=$!
sleep 0.5
start=$(date +%s.%N)
"$build/out/klhost" -j 2 --threads 1 "$work/in" -O "$work/out" 2>"$work/batch.err" &
batch=$!
: >"$work/samples"
fd_first="" fd_last=""
# Looks without a process of their own, so that the samples come often:
# the peak resident memory of a process, and its parent.
hwm() {
    HWM=""
    local key value rest
    while read -r key value rest; do
        if [ "$key" = VmHWM: ]; then HWM=$value; return 0; fi
    done </proc/"$1"/status || true
} 2>/dev/null
parent() {
    PARENT=""
    local line fields
    read -r line </proc/"$1"/stat || return 0
    fields=(${line##*) })
    PARENT=${fields[1]}
    return 0
} 2>/dev/null
while kill -0 "$batch" 2>/dev/null; do
    # The batch's own descriptors: each running worker adds the pipe of its
    # standard error, so the count is taken between two equal looks at them.
    workers=" $(pgrep -d ' ' -P "$batch" -x klhost || true) "
    fds=(/proc/"$batch"/fd/*)
    if [ -e "${fds[0]}" ] && [ " $(pgrep -d ' ' -P "$batch" -x klhost || true) " = "$workers" ]; then
        set -- $workers
        own=$((${#fds[@]} - $#))
        [ -n "$fd_first" ] || fd_first=$own
        fd_last=$own
    fi
    mapfile -t renamed <"$work/renames"
    for worker in $workers; do
        hwm "$worker"
        [ -z "$HWM" ] || echo "${#renamed[@]} worker $HWM" >>"$work/samples"
    done
    for editor in $(pgrep -x klmosvel4_x64 || true); do
        parent "$editor"
        [[ "$workers" == *" $PARENT "* ]] || continue
        hwm "$editor"
        [ -z "$HWM" ] || echo "${#renamed[@]} editor $HWM" >>"$work/samples"
    done
    sleep 0.02
done
set +e
wait "$batch"
rc=$?
set -e
end=$(date +%s.%N)
sleep 0.5
kill "$watcher" 2>/dev/null || true
wait "$watcher" 2>/dev/null || true

# ---- after
shm_after=$(shm_objects)
tmp_after=$(ls -A "$TMPDIR" | wc -l)
left=$(ls -A "$work/out" | grep -F '.klhost-' || true)
alive=$(pgrep -x klmosvel4_x64 -P 1 || true)

awk -v n="$total" -v s="$start" -v e="$end" 'BEGIN {
    printf "soak: %d files through klhost -j 2 --threads 1 in %.1f s: %.1f files a minute\n", n, e - s, n * 60 / (e - s) }'
echo "soak: klhost exited $rc; its closing line: $(tail -n 1 "$work/batch.err")"
awk -v n="$good" '{
        tenth = int($1 * 10 / (n + 1)); kind = $2
        if ($3 > peak[kind, tenth]) peak[kind, tenth] = $3
        if ($3 > all[kind]) all[kind] = $3
    }
    END {
        printf "soak: peak resident memory (MB) per tenth of the batch, worker / editor:\n "
        for (t = 0; t < 10; ++t) printf " %.0f/%.0f", peak["worker", t] / 1024, peak["editor", t] / 1024
        printf "\nsoak: peak over the run: worker %.0f MB, editor %.0f MB\n", all["worker"] / 1024, all["editor"] / 1024
    }' "$work/samples"
echo "soak: open file descriptors of the batch (besides its runs' pipes): $fd_first at its start, $fd_last at its end"
echo "soak: /dev/shm exchange objects: $(echo -n "$shm_before" | grep -c . || true) before, $(echo -n "$shm_after" | grep -c . || true) after"
echo "soak: temporary folder entries: $tmp_before before, $tmp_after after; temporary outputs left: $(echo -n "$left" | grep -c . || true)"

status=0
[ "$shm_after" = "$shm_before" ] || { echo "soak: objects left: $(comm -13 <(echo "$shm_before") <(echo "$shm_after"))"; status=1; }
[ "$tmp_after" = "$tmp_before" ] || { echo "soak: left in the temporary folder: $(ls -A "$TMPDIR")"; status=1; }
[ -z "$left" ] || { echo "soak: temporary outputs left: $left"; status=1; }
[ "$fd_first" = "$fd_last" ] || { echo "soak: the batch's descriptors went from $fd_first to $fd_last"; status=1; }
[ -z "$alive" ] || { echo "soak: orphaned editors: $alive"; status=1; }
[ "$rc" = 2 ] || { echo "soak: klhost exited $rc, not 2 (some files failed)"; status=1; }

# Every good file renamed into place once, no damaged one at all.
written_once=0
for name in $(ls "$work/in"); do
    count=$(grep -cxF "$name" "$work/renames" || true)
    if printf '%s\n' "${damaged[@]}" | grep -qxF "$name"; then
        [ "$count" = 0 ] || { echo "soak: damaged $name was written"; status=1; }
    elif [ "$count" = 1 ]; then
        written_once=$((written_once + 1))
    else
        echo "soak: $name was written $count times"
        status=1
    fi
done
echo "soak: good files written exactly once: $written_once of $good"
[ "$written_once" = "$good" ] || status=1
reported=0
for name in "${damaged[@]}"; do
    if line=$(grep -F "$work/in/$name" "$work/batch.err" | head -n 1); then
        reported=$((reported + 1))
        echo "  damaged ${line#klhost: }" | sed "s|$work/in/||g"
    else
        echo "soak: damaged $name was not reported"
        status=1
    fi
done
echo "soak: damaged files reported by name: $reported of ${#damaged[@]}"
[ "$status" = 0 ] && echo "soak: OK" || echo "soak: FAILED"
exit "$status"
