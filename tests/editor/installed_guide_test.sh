#!/usr/bin/env bash
# The installed product carries the user's guide in English and Japanese:
# installs the build tree into a temporary prefix, opens each PDF and looks
# for the first page's text.
#   installed_guide_test.sh BUILD_DIR
set -euo pipefail
build=$1
command -v pdftotext >/dev/null ||
    { echo "installed_guide_test.sh: needs pdftotext (scripts/setup.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    exit 1
fi
docs=$work/prefix/share/korvanemosvel4/Docs
status=0
check() {  # PDF, then texts its first page must hold
    local pdf=$docs/$1 page
    shift
    # Ligature glyphs read back as their letters, as PDF viewers search them.
    if ! page=$(pdftotext -f 1 -l 1 -enc UTF-8 "$pdf" - 2>&1 | sed 's/ﬁ/fi/g; s/ﬂ/fl/g'); then
        echo "FAIL: cannot open $pdf: $page" >&2
        status=1
        return
    fi
    for text in "$@"; do
        if ! grep -qF -- "$text" <<<"$page"; then
            echo "FAIL: $pdf: first page lacks \"$text\"" >&2
            status=1
        fi
    done
    echo "ok: $1"
}
check UsersGuide.pdf "Korvane Mosvel 4 User's Guide" "What the filter does"
check UsersGuide_jp.pdf "Korvane Mosvel 4 ユーザーガイド" "フィルターの働き"
exit $status
