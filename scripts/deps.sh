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
if [ ${#missing[@]} -eq 0 ]; then
  echo "packages: all ${#PACKAGES[@]} present"
  exit 0
fi

# Root installs directly (a fresh machine often has no sudo); anyone else
# through sudo, whose password prompt comes before the output is hidden.
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
  sudo -v || { echo "packages: sudo refused; as root run: apt-get install ${missing[*]}" >&2; exit 1; }
else
  echo "packages: ${#missing[@]} missing and no sudo here; as root run:" >&2
  echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

# apt and dpkg write about a thousand lines for a fresh machine: they go to a
# log of their own, and the screen gets one line per stage.
log=$(mktemp "${TMPDIR:-/tmp}/vantorix-deps-XXXXXX.log")
echo "packages: installing ${#missing[@]} (${missing[*]}); apt's output in $log"
stage() {
  local what=$1
  shift
  echo "packages: $what"
  if ! "$@" >>"$log" 2>&1 </dev/null; then
    echo "packages: FAILED while $what; the end of $log:" >&2
    tail -n 25 "$log" | sed 's/^/  /' >&2
    exit 1
  fi
}
stage "updating the package lists" "${as_root[@]}" apt-get update
stage "downloading and installing" "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=300 "${missing[@]}"
echo "packages: done"
