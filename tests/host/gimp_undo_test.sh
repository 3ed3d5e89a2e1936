#!/usr/bin/env bash
# Undo after the GIMP plug-in, which only GIMP's window offers: GIMP under
# Xvfb runs plug-in-korvane-mosvel4 on a displayed photograph compressed as
# JPEG quality 20, then Ctrl+Z in the image window restores the original
# exactly.
#   gimp_undo_test.sh KLHOST EDITOR_DIR KLREG E2E_TOOL TESTDATA_DIR
# with KL_GIMP_PLUGIN naming the built GIMP plug-in. Exit 77 (skipped)
# without GIMP, Xvfb or xdotool.
source "$(dirname "$0")/../editor/run_world.sh"
for program in gimp Xvfb xdotool; do
    command -v $program >/dev/null || { echo "SKIP: $program is not installed"; exit 77; }
done
[[ -x ${KL_GIMP_PLUGIN:-} ]] || { echo "SKIP: the GIMP plug-in was not built"; exit 77; }
source "$(dirname "$0")/../../scripts/gimp_xsession.sh"
trap 'gimp_stop; rm -rf "$work"' EXIT

"$tool" degrade "$testdata/kodim23.png" "$work/q20.png" 20 8
gimp_start
save() {  # NAME: the displayed image into $work/NAME
    sf "(let* ((img (vector-ref (cadr (gimp-image-list)) 0)))
          (gimp-file-save RUN-NONINTERACTIVE img (car (gimp-image-get-active-drawable img))
                          \"$work/$1\" \"$work/$1\"))" >/dev/null
}
sf "(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE \"$work/q20.png\" \"$work/q20.png\"))))
      (gimp-display-new img)
      (plug-in-korvane-mosvel4 RUN-NONINTERACTIVE img (car (gimp-image-get-active-drawable img))
                               0.8 2 1 0.8 0 0 0.5 0.05 1 0)
      (gimp-displays-flush))" >/dev/null
save filtered.png
"$tool" compare "$work/q20.png" "$work/filtered.png" different

window=$(xdotool search --sync --name "q20" | head -n 1)
xdotool windowfocus --sync "$window" key ctrl+z
# The key reaches GIMP apart from the Script-Fu commands: wait for it.
for _ in $(seq 20); do
    save undone.png
    "$tool" compare "$work/q20.png" "$work/undone.png" same >/dev/null && break
    sleep 0.5
done
"$tool" compare "$work/q20.png" "$work/undone.png" same
echo "undo after the GIMP plug-in: OK"
