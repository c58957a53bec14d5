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
  libraw-dev libopenjp2-7-dev
  libsqlite3-dev
  qt6-base-dev
  pybind11-dev python3-dev
)
# What the tests need on top (test.sh): the test framework, clang for the fuzz stage, strace for
# the fault tests, clang-format-14, cmake-format and flake8 for the format check (C++, CMake and
# Python), clang-tidy-14 for the static analysis, the tools the install tests check the man
# pages, the .desktop file and the .deb with, the encoders the Python tests write HEIC, AVIF and
# JPEG XL files with, the real camera RAW and JPEG 2000 files the reader tests check (a Canon
# CR2 in rawtran-doc, glymur's and sunpy's JPEG 2000 files) with openjpeg's tools, Dask and
# pytest for the Python tests, and chromium, which loads the HTML report.
velbrin_test_packages=(
  libgtest-dev libgmock-dev libpng-dev
  clang-14 libclang-rt-14-dev strace
  man-db groff-base desktop-file-utils libxml2-utils dpkg-dev
  clang-format-14 cmake-format flake8 clang-tidy-14
  libavif-bin libheif-examples libjxl-tools
  rawtran-doc python3-glymur python3-sunpy libopenjp2-tools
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
