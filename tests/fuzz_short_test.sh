#!/usr/bin/env bash
# A short run of every fuzz target, and what the runs leave in /dev/shm:
# nothing after a run, and nothing after a run killed in mid-fuzz (as at a
# time-out) once the clean-up has run.
#   fuzz_short_test.sh FUZZ_SH
set -euo pipefail
fuzz=$1
scratch=$(bash "$fuzz" --scratch)
fail() { echo "FAIL: $*" >&2; exit 1; }

set +e
bash "$fuzz" 60 20 10
rc=$?
set -e
[ "$rc" = 0 ] || exit "$rc"
[ ! -e "$scratch" ] || fail "the run left $scratch"

# Killed with everything it started, as a time-out kills it.
setsid bash "$fuzz" --only imageio 60 >/dev/null 2>&1 &
group=$!
for _ in $(seq 1 600); do
    pgrep -g "$group" -f klImageIO_fuzz >/dev/null && [ -d "$scratch" ] && break
    sleep 0.1
done
pgrep -g "$group" -f klImageIO_fuzz >/dev/null || fail "the fuzz run never started"
sleep 1
kill -KILL -- "-$group"
wait "$group" 2>/dev/null || true
[ -d "$scratch" ] || fail "the killed run left nothing to clean up: the check proves nothing"
bash "$fuzz" --clean
[ ! -e "$scratch" ] || fail "$scratch stayed after the clean-up"
echo "fuzz scratch: OK"
