#!/usr/bin/env bash
# Where a 12-megapixel klhost run without a window spends its time: reading
# and writing the files, the engine itself, and everything else (exchange,
# editor start, copies), with the editor's peak memory beyond the shared
# segment, for both methods and High fidelity's Best level. The editor reports its engine call's time
# (KLMOSVEL4_TIMING), so the split comes from one and the same run.
#   bench/klhost_split.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KL_REGISTRY_ROOT=$work/registry XDG_CONFIG_HOME=$work/config
unset DISPLAY WAYLAND_DISPLAY
"$build/out/klreg" set 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\klmosvel4_x64.exe' \
    Path --text "$build/out"
convert "$root/../shared/testdata/kodim05.png" -resize 4000x3000! -quality 30 "$work/in.jpg"
params=(MRA=0.7)

# One klhost run with METHOD; sets peak (the editor's VmHWM in kB) and
# leaves the -v lines of klhost and the editor's timing in $work/host.log.
run_host() {
    KLMOSVEL4_TIMING=1 "$build/out/klhost" -v --force --method "$1" "$work/in.jpg" -o "$work/out.png" \
        -p "${params[0]}" 2>"$work/host.log" &
    local host=$!
    peak=0
    while kill -0 "$host" 2>/dev/null; do
        editor=$(pgrep -P "$host" -x klmosvel4_x64 || true)
        if [ -n "$editor" ]; then
            kb=$(awk '/VmHWM/ {print $2}' "/proc/$editor/status" 2>/dev/null || echo 0)
            [ "${kb:-0}" -gt "$peak" ] && peak=$kb
        fi
        sleep 0.02
    done
    wait "$host"
}

seconds_of() { sed -n "s/.*$1.* in \([0-9.]*\) s$/\1/p" "$work/host.log" | head -n 1; }
pixels=$((4000 * 3000))
segment=$((4000 * 3 / 16 * 16 + 16))
segment=$((segment * 3000))
for method in standard fidelity best; do
    run_host "$method"
    awk -v m="$method" -v r="$(seconds_of "read ")" -v f="$(seconds_of "the filter ran")" \
        -v e="$(seconds_of "the engine ran")" -v w="$(seconds_of "wrote ")" -v peak="$peak" -v seg="$segment" \
        -v px="$pixels" 'BEGIN {
        printf "%s, 12 MP, 8 bits: read %.3f s, filter %.3f s (engine %.3f s, the rest %.3f s), write %.3f s\n",
            m, r, f, e, f - e, w
        printf "  outside the engine and file coding: %.3f s (goal <= 0.25 s)\n", f - e
        printf "  editor peak memory %.0f MB, beyond the %.0f MB segment %.2f bytes a pixel (goal <= %d)\n",
            peak / 1024, seg / 1048576, (peak * 1024 - seg) / px, m == "best" ? 8 : 4
    }'
done
