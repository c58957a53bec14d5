#!/usr/bin/env bash
# Installs the Debian packages Velbrin builds and tests with, and nothing when all are there.
# Sourced by run.sh and test.sh. As a non-root user it prints the apt-get line to run and stops.

velbrin_packages=(
  build-essential cmake ninja-build pkg-config
  libjpeg62-turbo-dev
  libgtest-dev libgmock-dev
  qt6-base-dev
  clang-14 libclang-rt-14-dev strace
  clang-format-14
)

velbrin_ensure_packages() {
  local missing=() pkg status
  for pkg in "${velbrin_packages[@]}" "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
  done
  ((${#missing[@]} == 0)) && return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "Velbrin needs these Debian packages; install them as root, then run this again:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
