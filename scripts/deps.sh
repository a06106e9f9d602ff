#!/usr/bin/env bash
# Installs what building, testing and the demo need (Debian 12). Quick when
# everything is already there.
set -euo pipefail
PACKAGES=(build-essential cmake cppcheck clang-tidy libwxgtk3.2-dev libcurl4-openssl-dev libgtest-dev xvfb xauth
          python3-pyftpdlib python3-openssl openssl srecord
          binutils g++-mingw-w64-x86-64 imagemagick clang libclang-rt-14-dev)
# The Windows program (scripts/build-windows.sh) and its run under Wine
# (scripts/wine-e2e.sh), about 1.4 GB; only with WINDOWS=1 (scripts/test.sh
# sets it unless told WINDOWS=0).
if [ "${WINDOWS:-0}" != 0 ]; then
  PACKAGES+=(mingw-w64-tools libz-mingw-w64-dev nasm dpkg-dev wine wine64 fonts-wine zip)
fi
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
