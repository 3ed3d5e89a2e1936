#!/usr/bin/env bash
# Where a 12-megapixel klhost run without a window spends its time: reading
# and writing the files, the engine itself, and everything else (exchange,
# editor start, copies), with the editor's peak memory beyond the shared
# segment. The split is the standard method's (the engine's own time is
# taken by the reference tool, which runs that method); a second run with
# the high-fidelity method prints its filter time and peak memory.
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
# leaves klhost's -v lines in $work/host.log.
run_host() {
    "$build/out/klhost" -v --force --method "$1" "$work/in.jpg" -o "$work/out.png" -p "${params[0]}" 2>"$work/host.log" &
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
run_host standard
engine=$("$build/out/kl_e2e_tool" reference "$work/in.jpg" "$work/ref.png" "${params[@]}" | awk '/engine:/ {print $2}')

seconds_of() { sed -n "s/.*$1.* in \([0-9.]*\) s$/\1/p" "$work/host.log" | head -n 1; }
read_s=$(seconds_of "read ")
filter_s=$(seconds_of "the filter ran")
write_s=$(seconds_of "wrote ")
pixels=$((4000 * 3000))
segment=$((4000 * 3 / 16 * 16 + 16))
segment=$((segment * 3000))
awk -v r="$read_s" -v f="$filter_s" -v w="$write_s" -v e="$engine" -v peak="$peak" \
    -v seg="$segment" -v px="$pixels" 'BEGIN {
    printf "12 MP, 8 bits: read %.3f s, filter %.3f s (engine %.3f s, the rest %.3f s), write %.3f s\n", r, f, e, f - e, w
    printf "outside the engine and file coding: %.3f s (goal <= 0.25 s)\n", f - e
    printf "editor peak memory %.0f MB, beyond the %.0f MB segment %.2f bytes a pixel (goal <= 4)\n",
        peak / 1024, seg / 1048576, (peak * 1024 - seg) / px
}'
run_host fidelity
awk -v f="$(seconds_of "the filter ran")" -v peak="$peak" -v seg="$segment" -v px="$pixels" 'BEGIN {
    printf "high fidelity: filter %.3f s, editor peak memory %.0f MB, beyond the segment %.2f bytes a pixel\n",
        f, peak / 1024, (peak * 1024 - seg) / px
}'
