#!/usr/bin/env bash
# The automatic strength end to end: klhost without parameters on a
# photograph saved as JPEG at qualities 10 to 50 (its tables) and as the
# decoded pixels (PNG) improves it; a JPEG file is restored from its
# coefficients, better than from its pixels; a quality-90 JPEG is improved
# by the high-fidelity method (the default) and written unchanged by the
# standard one.
#   auto_strength_test.sh KLHOST EDITOR_DIR KLREG E2E_TOOL TESTDATA_DIR
source "$(dirname "$0")/run_world.sh"

photo=$testdata/kodim05.png
expect_line() {  # FILE TEXT
    grep -qF -- "$2" "$1" || { echo "expected '$2' on standard error, got:"; cat "$1"; exit 1; }
}
for q in 10 20 30 50; do
    "$tool" jpeg "$photo" "$work/q$q.jpg" "$q"
    "$klhost" "$work/q$q.jpg" -o "$work/q$q-clean.png" 2>"$work/err"
    expect_line "$work/err" "klhost: estimated JPEG quality $q (from the file's tables): Reduce Artifacts"
    echo "quality $q from the tables:"
    "$tool" gain "$photo" "$work/q$q.jpg" "$work/q$q-clean.png"
done

# Decoded pixels alone: the quality comes from the pixels.
"$tool" degrade "$photo" "$work/q20.png" 20 8
"$klhost" "$work/q20.png" -o "$work/q20-px-clean.png" 2>"$work/err"
expect_line "$work/err" "klhost: estimated JPEG quality 20 (from the pixels): Reduce Artifacts"
echo "quality 20 from the pixels:"
"$tool" gain "$photo" "$work/q20.png" "$work/q20-px-clean.png"

# A JPEG file is restored from its coefficients: the result differs from
# that of its decoded pixels alone, and comes closer to the original.
# (The parrots: saturated colours, where the file's bins hold the most.)
"$tool" jpeg "$testdata/kodim23.png" "$work/q75.jpg" 75
"$tool" decode "$work/q75.jpg" "$work/q75.png"
"$klhost" -q "$work/q75.jpg" -o "$work/q75-file.png"
"$klhost" -q "$work/q75.png" -o "$work/q75-pixels.png"
"$tool" compare "$work/q75-pixels.png" "$work/q75-file.png" different
echo "quality 75, the file's coefficients against its pixels alone:"
"$tool" gain "$testdata/kodim23.png" "$work/q75-pixels.png" "$work/q75-file.png"

"$tool" jpeg "$photo" "$work/q90.jpg" 90
"$klhost" "$work/q90.jpg" -o "$work/q90-clean.png" 2>"$work/err"
expect_line "$work/err" "klhost: estimated JPEG quality 90 (from the file's tables): Reduce Artifacts"
echo "quality 90, high fidelity:"
"$tool" gain "$photo" "$work/q90.jpg" "$work/q90-clean.png"
"$klhost" --method standard "$work/q90.jpg" -o "$work/q90-out.png" 2>"$work/err"
expect_line "$work/err" "klhost: no JPEG artifacts found (estimated quality 90): written unchanged"
"$tool" compare "$work/q90.jpg" "$work/q90-out.png" same
# -q silences the line; --no-auto runs today's defaults.
"$klhost" -q --method standard "$work/q90.jpg" -o "$work/q90-quiet.png" 2>"$work/err"
[ ! -s "$work/err" ] || { echo "-q did not silence:"; cat "$work/err"; exit 1; }
"$klhost" --no-auto --method standard "$work/q90.jpg" -o "$work/q90-defaults.png" 2>"$work/err"
[ ! -s "$work/err" ] || { cat "$work/err"; exit 1; }
"$tool" compare "$work/q90.jpg" "$work/q90-defaults.png" different
echo "automatic strength: OK"
