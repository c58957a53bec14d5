#!/usr/bin/env bash
# cmake --install into a temporary prefix: the files a Linux program installs are there and
# nothing else; the installed velbrin-scan runs; the man pages render without a warning and
# describe every option --help lists; the bash completion offers every one of them; the .desktop
# file is valid and names the installed program and icon; the Python package imports from the
# prefix's module folder and gives velbrin-scan's verdicts.
#
#   install_test.sh BUILD_DIR VERSION GUI(ON|OFF) PYTHON(the interpreter, or OFF)
set -euo pipefail
build=$1 version=$2 gui=$3 python=${4:-OFF}
fail() { echo "FAIL: $*" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/usr
cmake --install "$build" --prefix "$prefix" >/dev/null

expected=(
  bin/velbrin-scan
  share/bash-completion/completions/velbrin-scan
  share/man/man1/velbrin-scan.1.gz
)
if [[ $gui == ON ]]; then
  expected+=(
    bin/velbrin
    share/applications/velbrin.desktop
    share/icons/hicolor/scalable/apps/velbrin.svg
    share/man/man1/velbrin.1.gz
  )
fi
pydir=lib/python3/dist-packages
if [[ $python != OFF ]]; then
  suffix=$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
  expected+=(
    "$pydir/velbrin/__init__.py"
    "$pydir/velbrin/dask.py"
    "$pydir/velbrin/_velbrin$suffix"
  )
fi
got=$(cd "$prefix" && find . -type f -printf '%P\n' | LC_ALL=C sort)
want=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
[[ "$got" == "$want" ]] || fail "installed files differ; expected:"$'\n'"$want"$'\n'"got:"$'\n'"$got"
for program in "$prefix"/bin/*; do
  [[ -x "$program" ]] || fail "$program is not executable"
done

# The installed scanner runs on its own, away from the build folder.
scan=$prefix/bin/velbrin-scan
[[ "$("$scan" --version)" == "velbrin-scan $version" ]] ||
  fail "velbrin-scan --version says '$("$scan" --version)', not 'velbrin-scan $version'"
mkdir "$tmp/pictures"
: >"$tmp/pictures/empty.bmp"            # an empty bitmap loads
printf 'GIF89a' >"$tmp/pictures/anim.gif" # no GIF reader
status=0
out=$(cd "$tmp/pictures" && "$scan" --rules=classic -v --mask '*' .) || status=$?
expect='anim.gif: Unknown picture file extension (.GIF)
1 Good Images. 1 Images would not load. 2 Total Tested Images.'
[[ $status -eq 1 && "$out" == "$expect" ]] || fail "installed velbrin-scan gave status $status and:"$'\n'"$out"

# Every option --help lists, long and short.
help=$("$scan" --help)
mapfile -t options < <(grep -oE '(^|[ ,])--?[a-z][a-z-]*' <<<"$help" | grep -oE -- '--?[a-z][a-z-]*' |
  sort -u)
((${#options[@]} >= 10)) || fail "read only ${#options[@]} options from --help"

pages=(velbrin-scan)
[[ $gui == ON ]] && pages+=(velbrin)
for page in "${pages[@]}"; do
  file=$prefix/share/man/man1/$page.1.gz
  gzip -t "$file" || fail "$page.1.gz is not gzip data"
  warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null) || fail "man -l $file failed"
  [[ -z "$warnings" ]] || fail "man -l $page.1.gz warns:"$'\n'"$warnings"
  warnings=$(zcat "$file" | groff -ww -z -man 2>&1) || fail "groff failed on $page.1"
  [[ -z "$warnings" ]] || fail "groff warns on $page.1:"$'\n'"$warnings"
  # The page whole first: grep -q stops at its first match, and zcat, cut off, would fail the
  # pipeline (pipefail) now and then.
  text=$(zcat "$file")
  grep -q "^\.TH ${page^^} 1 .*\"Velbrin $version\"" <<<"$text" || fail "$page.1 does not carry version $version"
done

# Each option is an entry of OPTIONS in velbrin-scan.1, where an option is written \-\-name.
section=$(zcat "$prefix/share/man/man1/velbrin-scan.1.gz" | sed -n '/^\.SH OPTIONS/,/^\.SH /p')
for option in "${options[@]}"; do
  escaped=${option//-/\\-}
  grep -qE "^\.(B|BR|BI) .*${escaped//\\/\\\\}([^a-z\\]|\\\\[^-]|$)" <<<"$section" ||
    fail "velbrin-scan.1 has no OPTIONS entry for $option"
done

# The completion offers each option after "-".
offered=$(bash -c 'source "$1"; COMP_WORDS=(velbrin-scan -); COMP_CWORD=1; _velbrin_scan
  printf "%s\n" "${COMPREPLY[@]}"' _ "$prefix/share/bash-completion/completions/velbrin-scan")
for option in "${options[@]}"; do
  grep -qxF -- "$option" <<<"$offered" || fail "the bash completion does not offer $option"
done
registered=$(bash -c 'source "$1"; complete -p velbrin-scan' _ \
  "$prefix/share/bash-completion/completions/velbrin-scan")
[[ "$registered" == "complete -F _velbrin_scan velbrin-scan" ]] || fail "completion registered as '$registered'"

# The Python package from the prefix, as a user with PYTHONPATH set to its folder imports it,
# away from the build folder: the same verdicts as the installed velbrin-scan.
if [[ $python != OFF ]]; then
  got=$(cd "$tmp/pictures" && PYTHONPATH=$prefix/$pydir PYTHONDONTWRITEBYTECODE=1 "$python" -c '
import velbrin, velbrin.dask
assert velbrin.__file__.startswith(__import__("sys").argv[1]), velbrin.__file__
r = velbrin.scan(".", mask="*", rules="classic")
print(r["summary"], velbrin.check("anim.gif", rules="classic").error, velbrin.check("anim.gif").outcome)' "$prefix/$pydir") ||
    fail "the installed Python package did not import or scan"
  [[ "$got" == "1 Good Images. 1 Images would not load. 2 Total Tested Images. Unknown picture file extension (.GIF) damaged" ]] ||
    fail "the installed Python package gave: $got"
fi

if [[ $gui == ON ]]; then
  desktop=$prefix/share/applications/velbrin.desktop
  report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate:"$'\n'"$report"
  grep -qx 'Exec=velbrin' "$desktop" || fail "velbrin.desktop does not start velbrin"
  grep -qx 'Icon=velbrin' "$desktop" || fail "velbrin.desktop does not name the velbrin icon"
  svg=$prefix/share/icons/hicolor/scalable/apps/velbrin.svg
  xmllint --noout "$svg" || fail "velbrin.svg is not well-formed XML"
  [[ "$(xmllint --xpath 'local-name(/*)' "$svg")" == svg ]] || fail "velbrin.svg is not an SVG picture"
fi
echo "installed and checked: ${expected[*]}"
