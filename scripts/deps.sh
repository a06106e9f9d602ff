#!/usr/bin/env bash
# Installs what building, testing and the demo need (Debian 12). Quick when
# everything is already there.
set -euo pipefail
# The demo (scripts/demo.sh, DEMO=1): build the tool and the simulated unit
# (the build tree is configured with its tests, hence GoogleTest), run them
# with the local FTP server and its sample firmware under Xvfb, screenshots;
# libsodium-dev checks the maker's signatures, minisign signs the demo's and
# the tests' firmware with a key made at run time.
PACKAGES=(build-essential cmake libwxgtk3.2-dev libsqlite3-dev libcurl4-openssl-dev libgtest-dev xvfb xauth
          python3-pyftpdlib python3-openssl openssl srecord imagemagick libsodium-dev minisign)
# Tests, static checks, fuzzing, the package and its check (lintian and
# desktop-file-validate; dpkg-shlibdeps and file for CPack).
if [ "${DEMO:-0}" = 0 ]; then
  PACKAGES+=(cppcheck clang-tidy binutils g++-mingw-w64-x86-64 clang libclang-rt-14-dev
             dpkg-dev file lintian desktop-file-utils)
fi
# The Windows program (scripts/build-windows.sh) and its run under Wine
# (scripts/wine-e2e.sh), about 1.4 GB; only with WINDOWS=1 (scripts/test.sh
# sets it unless told WINDOWS=0).
if [ "${WINDOWS:-0}" != 0 ] && [ "${DEMO:-0}" = 0 ]; then
  PACKAGES+=(mingw-w64-tools libz-mingw-w64-dev nasm dpkg-dev tcl wine wine64 fonts-wine zip wixl osslsigncode openssl)
  # libsodium's source comes without its configure: autoreconf makes it.
  PACKAGES+=(autoconf automake libtool)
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
