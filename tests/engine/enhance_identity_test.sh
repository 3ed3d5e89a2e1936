#!/usr/bin/env bash
# The engine's output on the shared photographs at three settings, and the
# high-fidelity method's from the estimate and from the file, equals the
# recorded checksums for 1, 2 and 3 threads and for every kernel set.
#   enhance_identity_test.sh CHECKSUM_TOOL TESTDATA_DIR RECORDED
set -euo pipefail
tool=$1 testdata=$2 recorded=$3
status=0
for config in "OMP_NUM_THREADS=1" "OMP_NUM_THREADS=2" "OMP_NUM_THREADS=3" \
    "OMP_NUM_THREADS=2 KL_NOAVX512=1" "OMP_NUM_THREADS=2 KL_NOVECTOR=1"; do
    if env $config "$tool" "$testdata" | diff -u "$recorded" -; then
        echo "$config: identical"
    else
        echo "$config: DIFFERENT"
        status=1
    fi
done
exit $status
