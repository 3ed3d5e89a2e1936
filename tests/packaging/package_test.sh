#!/usr/bin/env bash
# The Debian package in the test suite: `build` makes it in FOLDER
# (scripts/package.sh), `check` installs, uses and removes it
# (scripts/package-check.sh). Both install or remove system packages, so
# they run only where that is wanted and allowed: KL_PACKAGE_TEST=1 (CI's
# .ci/run sets it) and root or sudo without a password. Exit 77 (skipped)
# otherwise, with the reason.
#   package_test.sh build|check ROOT FOLDER
set -euo pipefail
mode=$1 root=$2 folder=$3
if [ "${KL_PACKAGE_TEST:-}" != 1 ]; then
  echo "skipped: set KL_PACKAGE_TEST=1 to build, install and remove the Debian package on this machine"
  exit 77
fi
if [ "$(id -u)" -ne 0 ] && ! { command -v sudo >/dev/null && sudo -n true 2>/dev/null; }; then
  echo "skipped: installing a package needs root or sudo without a password"
  exit 77
fi
case $mode in
  build) bash "$root/scripts/package.sh" "$folder" ;;
  check) exec bash "$root/scripts/package-check.sh" "$(ls "$folder"/korvanemosvel4_*.deb)" ;;
esac
