#!/usr/bin/env bash
# cpack -G DEB makes velbrin_<version>_<arch>.deb with the Debian dependencies of what it holds;
# apt-get installs it, the installed programs run and their man pages are found, and apt-get
# removes it again without a trace; the Python package imports with no PYTHONPATH. Exits 77
# (skipped) where apt-get cannot run, and leaves a velbrin package installed by someone else
# alone.
#
#   deb_test.sh BUILD_DIR VERSION GUI(ON|OFF) PYTHON(the interpreter, or OFF)
set -euo pipefail
build=$1 version=$2 gui=$3 python=${4:-OFF}
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }

[[ $(id -u) -eq 0 ]] || skip "installing a package with apt-get needs root"
for tool in apt-get dpkg dpkg-deb dpkg-shlibdeps cpack; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done

# One package test at a time on this machine, whatever build folder it comes from.
exec 9>/tmp/velbrin-deb-test.lock
flock -w 900 9 || fail "another velbrin package test held /tmp/velbrin-deb-test.lock for 15 minutes"

installed() { [[ "$(dpkg-query -W -f='${Status}' velbrin 2>/dev/null || true)" == "install ok installed" ]]; }
installed && skip "a velbrin package is already installed; it is left alone (apt-get remove velbrin, then run this again)"

tmp=$(mktemp -d)
ours=0
cleanup() {
  if ((ours)) && installed; then
    apt-get remove -y -qq -o DPkg::Lock::Timeout=600 velbrin >/dev/null 2>&1 ||
      echo "could not remove the velbrin package: apt-get remove velbrin" >&2
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb=$tmp/velbrin_${version}_$(dpkg --print-architecture).deb
[[ -f "$deb" ]] || fail "cpack made no $(basename "$deb"): $(ls "$tmp")"

# Depends: what the programs link, as dpkg-shlibdeps finds it, and the decoders opened when
# first needed.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
wanted=(libc6 libstdc++6 libjpeg62-turbo libheif1 libjxl0.7)
[[ $gui == ON ]] && wanted+=(libqt6core6 libqt6gui6 libqt6widgets6)
names=$(sed 's/ ([^)]*)//g; s/, /\n/g' <<<"$depends")
for package in "${wanted[@]}"; do
  grep -qxF "$package" <<<"$names" || fail "Depends lacks $package"
done
[[ $gui == ON ]] || ! grep -q libqt6 <<<"$depends" || fail "a scanner-only package depends on Qt"

# Contents: under /usr, owned by root, no build paths.
contents=$(dpkg-deb -c "$deb")
grep -q ' ./usr/bin/velbrin-scan$' <<<"$contents" || fail "the package has no /usr/bin/velbrin-scan"
! grep -v ' root/root ' <<<"$contents" || fail "files not owned by root/root"
! grep -vE ' \./(usr/)?$| \./usr/' <<<"$contents" || fail "files outside /usr"

ours=1
apt-get install -y -qq -o DPkg::Lock::Timeout=600 "$deb" >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log" >&2; fail "apt-get install $(basename "$deb") failed"; }
installed || fail "velbrin is not installed after apt-get install"

[[ "$(/usr/bin/velbrin-scan --version)" == "velbrin-scan $version" ]] || fail "/usr/bin/velbrin-scan --version"
mkdir "$tmp/pictures"
printf 'GIF89a' >"$tmp/pictures/anim.gif"
status=0
out=$(cd "$tmp/pictures" && /usr/bin/velbrin-scan --rules=classic --mask '*.gif' .) || status=$?
[[ $status -eq 1 && "$out" == $'anim.gif\n0 Good Images. 1 Images would not load. 1 Total Tested Images.' ]] ||
  fail "installed velbrin-scan gave status $status and: $out"
[[ "$(man -w velbrin-scan)" == /usr/share/man/man1/velbrin-scan.1* ]] || fail "man does not find velbrin-scan(1)"
[[ -f /usr/share/bash-completion/completions/velbrin-scan ]] || fail "no bash completion installed"
if [[ $python != OFF ]]; then
  grep -q ' ./usr/lib/python3/dist-packages/velbrin/__init__.py$' <<<"$contents" ||
    fail "the package has no Python package velbrin"
  # Debian's own python3, from elsewhere, with no PYTHONPATH.
  got=$(cd "$tmp/pictures" && env -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import velbrin, velbrin.dask
print(velbrin.__file__, velbrin.check("anim.gif", rules="classic").error)') || fail "python3 -c 'import velbrin, velbrin.dask' failed"
  [[ "$got" == "/usr/lib/python3/dist-packages/velbrin/__init__.py Unknown picture file extension (.GIF)" ]] ||
    fail "the installed Python package gave: $got"
fi
if [[ $gui == ON ]]; then
  missing=$(ldd /usr/bin/velbrin | grep 'not found' || true)
  [[ -z "$missing" ]] || fail "velbrin lacks libraries: $missing"
  [[ "$(man -w velbrin)" == /usr/share/man/man1/velbrin.1* ]] || fail "man does not find velbrin(1)"
  [[ -f /usr/share/applications/velbrin.desktop ]] || fail "no velbrin.desktop installed"
  [[ -f /usr/share/icons/hicolor/scalable/apps/velbrin.svg ]] || fail "no icon installed"
fi

files=$(dpkg-query -L velbrin | grep -E '^/usr/(bin|share/(man|applications|icons|bash-completion)|lib/python3)/.*\.|/bin/' || true)
apt-get remove -y -qq -o DPkg::Lock::Timeout=600 velbrin >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log" >&2; fail "apt-get remove velbrin failed"; }
! installed || fail "velbrin is still installed after apt-get remove"
while read -r file; do
  [[ -z "$file" || -d "$file" || ! -e "$file" ]] || fail "$file is left after apt-get remove"
done <<<"$files"
echo "built, installed, ran and removed $(basename "$deb")"
