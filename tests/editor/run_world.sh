# Sourced by the end-to-end scripts, which take the arguments
#   KLHOST EDITOR_DIR KLREG E2E_TOOL TESTDATA_DIR
# Sets klhost, tool and testdata, a scratch folder $work removed on exit, a
# registry of its own that tells the plug-in where the editor is, a private
# configuration folder and no display.
set -euo pipefail
klhost=$1 editor_dir=$2 klreg=$3 tool=$4 testdata=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KL_REGISTRY_ROOT=$work/registry
"$klreg" set 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\klmosvel4_x64.exe' \
    Path --text "$editor_dir"
export XDG_CONFIG_HOME=$work/config
unset DISPLAY WAYLAND_DISPLAY
