#!/usr/bin/env bash
# The installed product lists its predefined presets at start: installs the
# build tree into a temporary prefix, then runs the editor tests' object
# TestInstalledPresets against that installation's registry.
#   installed_presets_test.sh BUILD_DIR EDITOR_TESTS
set -euo pipefail
build=$1 tests=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    exit 1
fi
ls "$work/prefix/share/korvanemosvel4/Presets"
KL_REGISTRY_ROOT=$work/prefix/etc/klregistry KL_INSTALL_TREE=$work/prefix \
    KL_TEST_OBJECT=TestInstalledPresets "$tests"
