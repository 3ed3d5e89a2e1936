#!/usr/bin/env bash
# The Debian package as a new user meets it: lintian finds no error in it; apt
# installs it; from another folder and without any environment variable,
# klhost cleans the sample photograph, `man klhost` shows its page, the Python
# module cleans an array; the desktop entry validates; the GIMP plug-in is
# where GIMP 2.10 looks; then removal leaves nothing behind, not even the
# registry values the package wrote to /etc, and purging is clean too.
#
# It installs and removes a system package, so it needs root or sudo without
# a password, and refuses a machine where the package is installed already.
# Exit 77 (skipped) when it cannot run here.
#
# usage: bash scripts/package-check.sh [DEB]    (default: scripts/package.sh makes one)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=korvanemosvel4

skip() { echo "package-check: skipped: $*"; exit 77; }
fail() { echo "package-check: FAILED: $*" >&2; exit 1; }

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo=(sudo)
  else
    skip "installing a package needs root or sudo without a password"
  fi
fi
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'ok installed'; then
  skip "$name is installed on this machine; the check would replace and remove it"
fi

deb=${1:-}
if [ -z "$deb" ]; then deb=$(bash "$root/scripts/package.sh"); fi
[ -f "$deb" ] || fail "no package file $deb"
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")

work=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y -q "$name" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

echo "== install"
registry=/etc/klregistry
had_registry=0
if [ -e $registry ]; then had_registry=1; fi
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "$deb" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "apt-get install"; }
installed=1
dpkg-query -L "$name" >"$work/files"
# The registry values postinst copied to /etc, which the package lists
# under /usr/share.
sed -n "s|^/usr/share/$name/klregistry/\(.*values\.klreg\)$|$registry/\1|p" "$work/files" >"$work/registry"
[ "$(wc -l <"$work/registry")" = 2 ] || fail "the package does not hold the two registry values"
while IFS= read -r f; do [ -f "$f" ] || fail "$f was not written"; done <"$work/registry"
for f in /usr/bin/klhost /usr/bin/klmosvel4_x64 /usr/bin/klmosvel4-open \
         /usr/lib/$name/libklimosvel40.so /usr/lib/$name/klmosvel4ps_x64.so \
         /usr/share/$name/Presets /usr/share/applications/$name.desktop; do
  [ -e "$f" ] || fail "$f is not installed"
done
if grep -q '^/usr/lib/gimp/2.0/plug-ins/korvane-mosvel4/korvane-mosvel4$' "$work/files"; then
  echo "GIMP plug-in: /usr/lib/gimp/2.0/plug-ins/korvane-mosvel4/korvane-mosvel4"
else
  echo "GIMP plug-in: not in the package (built without libgimp)"
fi

# A user's shell: nothing of the project's in the environment, a folder of
# their own.
user=(env -i HOME="$work/home" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8)
mkdir -p "$work/home" "$work/photos"
cp "$root"/docs/sample/*.jpg "$work/photos/photo.jpg"

echo "== klhost from another folder"
(cd "$work/photos" && "${user[@]}" klhost photo.jpg -o clean.png) || fail "klhost photo.jpg -o clean.png"
[ -s "$work/photos/clean.png" ] || fail "klhost wrote no clean.png"

echo "== man klhost"
"${user[@]}" MANPAGER=cat MANWIDTH=80 man klhost >"$work/man.txt" 2>&1 || { cat "$work/man.txt"; fail "man klhost"; }
grep -q -- '--shard' "$work/man.txt" || fail "man klhost does not show the options"
head -n 4 "$work/man.txt"

echo "== desktop entry"
desktop-file-validate "/usr/share/applications/$name.desktop" || fail "desktop-file-validate"
grep -q '^MimeType=image/jpeg;image/png;image/tiff;$' "/usr/share/applications/$name.desktop" ||
  fail "the desktop entry does not open JPEG, PNG and TIFF"

echo "== Python module"
if grep -q "/usr/lib/python3/dist-packages/$name" "$work/files"; then
  (cd "$work/home" && "${user[@]}" /usr/bin/python3 -c "
import numpy as np, korvanemosvel4 as km
a = np.zeros((32, 48, 3), np.uint8); a[:, 24:] = 200
print('korvanemosvel4', km.__version__, km.clean(a, strength=0.5).shape)
") || fail "the Python module"
else
  echo "not in the package (built without Python's development files)"
fi

echo "== remove"
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get remove -y -q "$name" >"$work/remove.log" 2>&1 ||
  { cat "$work/remove.log"; fail "apt-get remove"; }
left=$(cat "$work/files" "$work/registry" | while IFS= read -r f; do
  if [ -e "$f" ] && [ ! -d "$f" ]; then echo "$f"; fi
done)
[ -z "$left" ] || fail "files left after removal: $left"
for d in /usr/lib/$name /usr/share/$name /usr/share/doc/$name; do
  [ ! -e "$d" ] || fail "$d is left after removal"
done
[ $had_registry = 1 ] || [ ! -e $registry ] || fail "$registry is left after removal"

echo "== purge"
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y -q "$name" >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log"; fail "apt-get purge"; }
installed=0
dpkg-query -W "$name" >/dev/null 2>&1 && fail "dpkg still knows $name"
echo "package-check: OK"
