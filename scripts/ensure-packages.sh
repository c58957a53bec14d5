#!/usr/bin/env bash
# Installs the Debian packages Velbrin needs, and nothing when all are there.
# Sourced by run.sh, test.sh and bench/run.sh. As a non-root user it prints the apt-get line to
# run and stops.

# What building and starting velbrin and velbrin-scan, and building the Python package, needs
# (run.sh).
velbrin_packages=(
  build-essential cmake ninja-build pkg-config
  libjpeg62-turbo-dev
  zlib1g-dev libgif-dev libwebp-dev libtiff-dev libheif-dev libjxl-dev
  libsqlite3-dev
  qt6-base-dev
  pybind11-dev python3-dev
)
# What the tests need on top (test.sh): the test framework, clang for the fuzz stage, strace for
# the fault tests, clang-format-14 and clang-tidy-14 for the format check and the static analysis,
# the tools the install tests check the man pages, the .desktop file and the .deb with, the
# encoders the Python tests write HEIC, AVIF and JPEG XL files with, Dask and pytest for the Python
# tests, and chromium, which loads the HTML report.
velbrin_test_packages=(
  libgtest-dev libgmock-dev libpng-dev
  clang-14 libclang-rt-14-dev strace
  man-db groff-base desktop-file-utils libxml2-utils dpkg-dev
  clang-format-14 clang-tidy-14
  libavif-bin libheif-examples libjxl-tools
  python3-dask python3-distributed python3-pytest
  chromium
)

velbrin_ensure_packages() {
  local wanted=("${velbrin_packages[@]}" "$@") missing=() pkg
  local -A installed=()
  # One dpkg-query for the lot, so that a run with everything present starts at once.
  while read -r pkg status; do
    [[ "$status" == "install ok installed" ]] && installed[$pkg]=1
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null || true)
  for pkg in "${wanted[@]}"; do
    [[ -n "${installed[$pkg]:-}" ]] || missing+=("$pkg")
  done
  ((${#missing[@]} == 0)) && return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "Velbrin needs these Debian packages; install them as root, then run this again:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing ${#missing[@]} Debian packages and what they need: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # apt-get's own lines (downloads, unpacking, setting up) show how far it has got.
  apt-get install -y -q --no-install-recommends -o Dpkg::Use-Pty=0 "${missing[@]}" >&2
}
