#!/usr/bin/env bash
# The main job end to end: klhost -> plug-in -> editor (no window) -> engine
# on a JPEG-degraded photograph, at 8 and 16 bits a channel. With the
# standard method the result must differ from the input and equal the
# engine's own result for the same parameters; with the default (high
# fidelity) one at the automatic strength it must come closer to the
# original.
#   main_job_test.sh KLHOST EDITOR_DIR KLREG E2E_TOOL TESTDATA_DIR
source "$(dirname "$0")/run_world.sh"

params=(MRA=0.8 MCM=2 MSP=1.5 MRD=0.8 MNS=0.2 ACB=0.1 AER=0.5 AEC=0.05 AST=1.1 MAG=0)
for bits in 8 16; do
    in=$work/in$bits.png out=$work/out$bits.png ref=$work/ref$bits.png
    "$tool" degrade "$testdata/kodim23.png" "$in" 20 "$bits"
    host_args=()
    for p in "${params[@]}"; do host_args+=(--param "$p"); done
    "$klhost" --method standard "$in" -o "$out" "${host_args[@]}"
    "$tool" reference "$in" "$ref" "${params[@]}"
    echo "$bits bits: result against input:"
    "$tool" compare "$in" "$out" different
    echo "$bits bits: result against the engine's own:"
    "$tool" compare "$ref" "$out" same
done
"$klhost" "$work/in8.png" -o "$work/fidelity8.png"
echo "8 bits, high fidelity, automatic strength:"
"$tool" gain "$testdata/kodim23.png" "$work/in8.png" "$work/fidelity8.png"
echo "main job: OK"
