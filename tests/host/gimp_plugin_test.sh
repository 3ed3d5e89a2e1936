#!/usr/bin/env bash
# The GIMP plug-in end to end: GIMP without a display, with a private
# configuration that holds only our plug-in, runs plug-in-korvane-mosvel4 on
# a photograph compressed as JPEG quality 20: the non-interactive run
# changes the layer and equals klhost with the same parameters (8 and 16
# bits), the run with the last values repeats it, a rectangular selection
# changes only its inside, a 16-bit image stays 16-bit (and a floating-point
# one, filtered through 16-bit integers, stays floating-point) and alpha
# stays as it was. One GIMP start does all of them; a second one, without the editor,
# shows that a failed run reports the filter's message and leaves the layer
# untouched.
#   gimp_plugin_test.sh KLHOST EDITOR_DIR KLREG E2E_TOOL TESTDATA_DIR
# with KL_GIMP_PLUGIN naming the built GIMP plug-in. Exit 77 (skipped)
# without GIMP.
source "$(dirname "$0")/../editor/run_world.sh"
command -v gimp >/dev/null || { echo "SKIP: gimp is not installed"; exit 77; }
[[ -x ${KL_GIMP_PLUGIN:-} ]] || { echo "SKIP: the GIMP plug-in was not built"; exit 77; }

export HOME=$work/home GIMP2_DIRECTORY=$work/gimp XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
mkdir -p "$HOME" "$GIMP2_DIRECTORY/plug-ins"
ln -s "$(dirname "$KL_GIMP_PLUGIN")" "$GIMP2_DIRECTORY/plug-ins/korvane-mosvel4"

"$tool" degrade "$testdata/kodim23.png" "$work/q20.png" 20 8
"$tool" degrade "$testdata/kodim23.png" "$work/q20-16.png" 20 16
"$klhost" -q "$work/q20.png" -o "$work/klhost.png" --param MRA=0.8
"$klhost" -q "$work/q20-16.png" -o "$work/klhost-16.png" --param MRA=0.8

# The selection: x 200..455, y 100..291.
cat > "$work/run.scm" <<SCM
(define (kl-load name) (car (gimp-file-load RUN-NONINTERACTIVE name name)))
(define (kl-layer img) (car (gimp-image-get-active-drawable img)))
(define (kl-save img name) (gimp-file-save RUN-NONINTERACTIVE img (kl-layer img) name name))
(define (kl-filter img mode)
  (plug-in-korvane-mosvel4 mode img (kl-layer img) 0.8 2 1 0.8 0 0 0.5 0.05 1 0))
(let ((img (kl-load "$work/q20.png")))
  (kl-filter img RUN-NONINTERACTIVE)
  (kl-save img "$work/gimp.png"))
(let ((img (kl-load "$work/q20.png")))
  (plug-in-korvane-mosvel4 RUN-WITH-LAST-VALS img (kl-layer img) 0 1 1 0.5 0 0 0.5 0 1 0)
  (kl-save img "$work/gimp-last.png"))
(let ((img (kl-load "$work/q20.png")))
  (gimp-image-select-rectangle img CHANNEL-OP-REPLACE 200 100 256 192)
  (kl-filter img RUN-NONINTERACTIVE)
  (kl-save img "$work/gimp-selection.png"))
(let ((img (kl-load "$work/q20-16.png")))
  (kl-filter img RUN-NONINTERACTIVE)
  (gimp-message (string-append "precision after: " (number->string (car (gimp-image-get-precision img)))))
  (kl-save img "$work/gimp-16.png"))
(let* ((img (kl-load "$work/q20-16.png")))
  (gimp-image-convert-precision img PRECISION-FLOAT-GAMMA)
  (kl-filter img RUN-NONINTERACTIVE)
  (gimp-message (string-append "float precision after: "
                               (number->string (car (gimp-image-get-precision img)))))
  (kl-save img "$work/gimp-float.png"))
(let* ((img (kl-load "$work/q20.png")) (layer (kl-layer img)))
  (gimp-layer-add-alpha layer)
  (gimp-image-select-ellipse img CHANNEL-OP-REPLACE 100 100 300 200)
  (gimp-selection-feather img 60)
  (gimp-drawable-edit-clear layer)
  (gimp-selection-none img)
  (kl-save img "$work/alpha-before.png")
  (kl-filter img RUN-NONINTERACTIVE)
  (kl-save img "$work/alpha-after.png"))
(gimp-quit 0)
SCM
gimp -i -d -f -b "(load \"$work/run.scm\")" >"$work/gimp.log" 2>&1 ||
    { echo "GIMP failed:"; cat "$work/gimp.log"; exit 1; }
for f in gimp gimp-last gimp-selection gimp-16 gimp-float alpha-after; do
    [[ -s $work/$f.png ]] || { echo "GIMP wrote no $f.png:"; cat "$work/gimp.log"; exit 1; }
done

"$tool" compare "$work/q20.png" "$work/gimp.png" different
"$tool" compare "$work/klhost.png" "$work/gimp.png" same
"$tool" compare "$work/gimp.png" "$work/gimp-last.png" same
"$tool" compare "$work/klhost-16.png" "$work/gimp-16.png" same
grep -q "precision after: 250" "$work/gimp.log" ||
    { echo "the 16-bit image did not stay 16-bit:"; cat "$work/gimp.log"; exit 1; }
[[ $(identify -format %z "$work/gimp-16.png") == 16 ]] || { echo "gimp-16.png is not 16-bit"; exit 1; }
# A floating-point image is filtered through 16-bit integers and stays as it was.
grep -q "float precision after: 650" "$work/gimp.log" ||
    { echo "the floating-point image changed its precision:"; cat "$work/gimp.log"; exit 1; }
"$tool" compare "$work/klhost-16.png" "$work/gimp-float.png" same

# Outside the selection nothing changed; inside it did.
# Pixels of A and B that differ inside a rectangle ("inside") or outside it.
differing() {  # A B X0 Y0 X1 Y1 inside|outside
    local op
    if [[ $7 == inside ]]; then
        op=(-crop "$(($5 - $3 + 1))x$(($6 - $4 + 1))+$3+$4" +repage)
    else
        op=(-fill black -draw "rectangle $3,$4 $5,$6")
    fi
    convert "$1" "${op[@]}" "$work/a.png"
    convert "$2" "${op[@]}" "$work/b.png"
    compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 || true
}
outside=$(differing "$work/q20.png" "$work/gimp-selection.png" 200 100 455 291 outside)
inside=$(differing "$work/q20.png" "$work/gimp-selection.png" 200 100 455 291 inside)
[[ $outside == 0 ]] || { echo "$outside pixels changed outside the selection"; exit 1; }
[[ $inside != 0 ]] || { echo "nothing changed inside the selection"; exit 1; }
"$tool" compare "$work/alpha-before.png" "$work/alpha-after.png" different
convert "$work/alpha-before.png" -alpha extract -strip "$work/alpha-a.png"
convert "$work/alpha-after.png" -alpha extract -strip "$work/alpha-b.png"
# The feathered hole gives many levels of alpha.
(($(identify -format %k "$work/alpha-a.png") > 16)) || { echo "no soft alpha to check"; exit 1; }
[[ $(compare -metric AE "$work/alpha-a.png" "$work/alpha-b.png" null: 2>&1) == 0 ]] ||
    { echo "the alpha channel changed"; exit 1; }

# Without the editor the filter fails: its message reaches GIMP, the layer
# stays as it was; so does a value out of range.
mkdir "$work/no-registry"
cat > "$work/fail.scm" <<SCM
(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE "$work/q20.png" "$work/q20.png")))
       (layer (car (gimp-image-get-active-drawable img))))
  (catch #f (plug-in-korvane-mosvel4 RUN-NONINTERACTIVE img layer 0.8 2 1 0.8 0 0 0.5 0.05 1 0))
  (catch #f (plug-in-korvane-mosvel4 RUN-NONINTERACTIVE img layer 2 2 1 0.8 0 0 0.5 0.05 1 0))
  (gimp-file-save RUN-NONINTERACTIVE img layer "$work/failed.png" "$work/failed.png"))
(gimp-quit 0)
SCM
KL_REGISTRY_ROOT=$work/no-registry gimp -i -d -f -b "(load \"$work/fail.scm\")" >"$work/fail.log" 2>&1 ||
    { echo "GIMP failed:"; cat "$work/fail.log"; exit 1; }
for text in "Error: cannot read common runtime path registry." \
    "Reduce Artifacts (MRA) must be 0 to 1, default 0, not 2"; do
    grep -qF "$text" "$work/fail.log" || { echo "GIMP did not show '$text':"; cat "$work/fail.log"; exit 1; }
done
"$tool" compare "$work/q20.png" "$work/failed.png" same
echo "GIMP plug-in: OK ($inside pixels changed inside the selection)"
