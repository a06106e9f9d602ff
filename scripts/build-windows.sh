#!/usr/bin/env bash
# Cross-compiles the Windows program with Debian's mingw-w64: a statically
# linked vantorix-reflash.exe against wxWidgets 3.2 for MSW, built from Debian's
# own source package together with libjpeg-turbo and libpng (zlib comes from
# libz-mingw-w64-dev), OpenSSL and libcurl over it (the same TLS library and
# certificate check as the Linux program; without CaFile the certificates of
# the Windows store are trusted) and SQLite for the service history, each
# from Debian's own source package. Every source comes through apt ("deb-src"
# entry added here). The built libraries are cached under the user's cache
# folder, keyed by their versions and configure flags, so only the first run
# takes long.
#
#   scripts/build-windows.sh              libraries (cached), exe, dist zip
#   scripts/build-windows.sh --deps-only  only the cached libraries
#   scripts/build-windows.sh --curl-only  only the cached OpenSSL and libcurl
#
# Environment: BUILD_DIR (default build-win), VANTORIX_WIN_CACHE (default
# ${XDG_CACHE_HOME:-~/.cache}/vantorix-reflash/win64), JOBS (default nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
HOST=x86_64-w64-mingw32
JOBS=${JOBS:-$(nproc)}
BUILD_DIR=${BUILD_DIR:-build-win}
CACHE=${VANTORIX_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantorix-reflash/win64}
TOOLCHAIN=$ROOT/scripts/mingw-w64-toolchain.cmake
DEPS_ONLY=0
[ "${1:-}" = "--deps-only" ] && DEPS_ONLY=1
CURL_ONLY=0
[ "${1:-}" = "--curl-only" ] && CURL_ONLY=1

log() { echo "build-windows: $*"; }
die() { echo "build-windows: FAILED: $*" >&2; exit 1; }

WINDOWS=1 scripts/deps.sh

# --- sources through apt ------------------------------------------------------
SRC_LIST=/etc/apt/sources.list.d/vantorix-deb-src.sources
add_deb_src() {
  if apt-cache showsrc wxwidgets3.2 2>/dev/null | grep -q '^Package: wxwidgets3.2'; then
    return
  fi
  local SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  log "adding a deb-src entry ($SRC_LIST)"
  $SUDO tee "$SRC_LIST" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $SUDO apt-get update -qq
}
add_deb_src

# Source versions, newest first.
src_versions() {
  apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -u |
    sort -r -V | while read -r v; do echo "$v"; done
}

# Unpacks a Debian source package into $2 (a fresh folder). The newest version
# whose files can all be fetched wins; when none can (a security update's patch
# tarball missing from the mirror), the newest orig tarball alone is used.
fetch_source() {
  local pkg=$1 dest=$2 work v
  work=$(mktemp -d "$CACHE/fetch.XXXXXX")
  for v in $(src_versions "$pkg"); do
    if (cd "$work" && apt-get source -qq --download-only "$pkg=$v" >/dev/null 2>&1); then
      local dsc
      dsc=$(ls "$work"/*.dsc | head -1)
      (cd "$work" && dpkg-source --no-check -x "$dsc" "$dest" >/dev/null) || die "unpacking $pkg $v"
      echo "$v" >"$dest/.debian-version"
      rm -rf "$work"
      log "source $pkg $v"
      return
    fi
    rm -rf "${work:?}"/*
  done
  for v in $(src_versions "$pkg"); do
    (cd "$work" && apt-get source -qq --download-only "$pkg=$v" >/dev/null 2>&1) || true
    local orig
    orig=$(ls "$work"/*.orig.tar.* 2>/dev/null | head -1 || true)
    if [ -n "$orig" ]; then
      mkdir -p "$dest"
      tar -xf "$orig" -C "$dest" --strip-components=1
      echo "$v (orig only)" >"$dest/.debian-version"
      rm -rf "$work"
      log "source $pkg $v: orig tarball only (its Debian patches could not be fetched)"
      return
    fi
    rm -rf "${work:?}"/*
  done
  rm -rf "$work"
  die "no source of $pkg could be fetched through apt"
}

# --- cache key ----------------------------------------------------------------
WX_CONFIGURE_FLAGS=(--host=$HOST --with-msw --disable-shared --enable-unicode --disable-debug_flag
  --with-cxx=17 --with-libjpeg=sys --with-libpng=sys --with-zlib=sys --without-libtiff
  --without-expat --without-regex --without-opengl --without-libcurl --disable-webview
  --disable-mediactrl --disable-stc --disable-richtext --disable-aui --disable-ribbon
  --disable-propgrid --disable-html --disable-xrc --disable-tests --enable-precomp-headers)
JPEG_FLAGS=(-DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DCMAKE_BUILD_TYPE=Release)
PNG_FLAGS=(-DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DCMAKE_BUILD_TYPE=Release)
mkdir -p "$CACHE"
# sed reads to the end: "head" ending the pipe early would fail it under
# pipefail whenever a package has more than one source version.
ver() { src_versions "$1" | sed -n 1p; }

# --- OpenSSL (its own cached prefix) -------------------------------------------
# Static libraries only (libssl, libcrypto), with every provider built in and
# nothing loaded at run time (no modules, engines or DSOs). OPENSSLDIR and the
# prefix compiled into the libraries name a folder under C:\Windows, which
# only an administrator can make: a Windows build that named its build
# machine's path would look for openssl.cnf in a folder that any user may
# create (C:\root\...). libcurl is built not to load that file at all.
OPENSSL_WIN_DIR=C:/Windows/System32/vantorix-reflash-openssl
OPENSSL_FLAGS=(mingw64 no-shared no-tests no-module no-dso no-engine no-legacy no-comp no-ui-console
  --cross-compile-prefix=$HOST- --prefix=$OPENSSL_WIN_DIR --openssldir=$OPENSSL_WIN_DIR --libdir=lib)
OPENSSL_KEY_TEXT="openssl recipe 1
openssl $(ver openssl) ${OPENSSL_FLAGS[*]}
gcc $($HOST-gcc -dumpfullversion) $(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64)"
OPENSSL_KEY=$(printf '%s' "$OPENSSL_KEY_TEXT" | sha256sum | cut -c1-12)
OPENSSL_PREFIX=$CACHE/openssl-$(ver openssl | tr -c 'A-Za-z0-9.\n' '_')-$OPENSSL_KEY

build_openssl() {
  local t0 work
  t0=$(date +%s)
  work=$(mktemp -d "$CACHE/openssl-build.XXXXXX")
  fetch_source openssl "$work/src"
  log "building OpenSSL (static, mingw64)"
  mkdir -p "$work/build"
  (cd "$work/build" && "$work/src/Configure" "${OPENSSL_FLAGS[@]}") >"$work/openssl.log" 2>&1 ||
    { tail -30 "$work/openssl.log"; die "OpenSSL configure"; }
  make -C "$work/build" -j"$JOBS" build_libs >>"$work/openssl.log" 2>&1 ||
    { tail -30 "$work/openssl.log"; die "OpenSSL build"; }
  # Installed under a staging root ("dest/C:/Windows/..."): the prefix names
  # the Windows folder.
  make -C "$work/build" install_dev DESTDIR="$work/dest/" >>"$work/openssl.log" 2>&1 || die "OpenSSL install"
  local installed
  installed=$(find "$work/dest" -type f -name libcrypto.a -path '*/lib/*' | head -n1)
  [ -n "$installed" ] || die "OpenSSL install: no libcrypto.a under $work/dest"
  mv "$(dirname "$(dirname "$installed")")" "$work/prefix"
  printf '%s\n' "$OPENSSL_KEY_TEXT" >"$work/prefix/vantorix-cache-key.txt"
  # Its pkg-config files name the Windows folder; the build looks here.
  sed -i "s|^prefix=.*|prefix=$OPENSSL_PREFIX|" "$work/prefix"/lib/pkgconfig/*.pc
  rm -rf "$work/prefix/bin"
  rm -rf "$OPENSSL_PREFIX"
  mv "$work/prefix" "$OPENSSL_PREFIX"
  rm -rf "$work"
  log "OpenSSL built in $(( $(date +%s) - t0 )) s into $OPENSSL_PREFIX"
}

# --- libcurl (its own cached prefix) ------------------------------------------
# FTP (and HTTP, which Debian's 7.88 cannot leave out: its FTP code calls a
# header-size check that lives in the HTTP code), static, OpenSSL for TLS
# (the one above; its key is part of this one's); the other protocols and
# outside libraries are left out. No CA bundle or folder is built in: the
# program names CaFile or the Windows store for each transfer.
CURL_FLAGS=(-DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release
  -DCURL_USE_SCHANNEL=OFF -DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=ON -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON
  -DCURL_USE_LIBSSH2=OFF -DCURL_ZLIB=OFF -DUSE_LIBIDN2=OFF
  -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_UNICODE=OFF -DCURL_DISABLE_LDAP=ON
  -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_TELNET=ON -DCURL_DISABLE_DICT=ON -DCURL_DISABLE_FILE=ON
  -DCURL_DISABLE_TFTP=ON -DCURL_DISABLE_RTSP=ON -DCURL_DISABLE_POP3=ON -DCURL_DISABLE_IMAP=ON
  -DCURL_DISABLE_SMTP=ON -DCURL_DISABLE_GOPHER=ON -DCURL_DISABLE_MQTT=ON -DCURL_DISABLE_SMB=ON
  -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  -DCURL_CA_FALLBACK=OFF -DENABLE_THREADED_RESOLVER=ON)
CURL_KEY_TEXT="curl recipe 2
curl $(ver curl) ${CURL_FLAGS[*]}
openssl $OPENSSL_KEY
gcc $($HOST-g++ -dumpfullversion) $(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64)
toolchain $(sha256sum <"$TOOLCHAIN" | cut -c1-16)"
CURL_KEY=$(printf '%s' "$CURL_KEY_TEXT" | sha256sum | cut -c1-12)
CURL_PREFIX=$CACHE/curl-$(ver curl | tr -c 'A-Za-z0-9.\n' '_')-$CURL_KEY

build_curl() {
  local t0 work
  t0=$(date +%s)
  work=$(mktemp -d "$CACHE/curl-build.XXXXXX")
  fetch_source curl "$work/src"
  log "building libcurl (OpenSSL, FTP only)"
  cmake -S "$work/src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DVANTORIX_WIN_PREFIX="$OPENSSL_PREFIX" \
    -DOPENSSL_ROOT_DIR="$OPENSSL_PREFIX" -DCMAKE_INSTALL_PREFIX="$work/prefix" "${CURL_FLAGS[@]}" >"$work/curl.log" 2>&1 ||
    { tail -30 "$work/curl.log"; die "libcurl configure"; }
  cmake --build "$work/build" -j"$JOBS" >>"$work/curl.log" 2>&1 || { tail -30 "$work/curl.log"; die "libcurl build"; }
  cmake --install "$work/build" >>"$work/curl.log" 2>&1 || die "libcurl install"
  printf '%s\n' "$CURL_KEY_TEXT" >"$work/prefix/vantorix-cache-key.txt"
  # The installed CMake files name their prefix: the final place.
  grep -rlI --null -F "$work/prefix" "$work/prefix" | xargs -0 -r sed -i "s|$work/prefix|$CURL_PREFIX|g"
  rm -rf "$CURL_PREFIX"
  mv "$work/prefix" "$CURL_PREFIX"
  rm -rf "$work"
  log "libcurl built in $(( $(date +%s) - t0 )) s into $CURL_PREFIX"
}
(
  # One build of OpenSSL and libcurl at a time.
  exec 8>"$CACHE/curl-lock"
  flock 8
  rm -rf "$CACHE"/curl-build.* "$CACHE"/openssl-build.*
  if [ -f "$OPENSSL_PREFIX/vantorix-cache-key.txt" ]; then
    log "cached OpenSSL: $OPENSSL_PREFIX"
  else
    build_openssl
  fi
  if [ -f "$CURL_PREFIX/vantorix-cache-key.txt" ]; then
    log "cached libcurl: $CURL_PREFIX"
  else
    build_curl
  fi
)
[ "$CURL_ONLY" -eq 1 ] && exit 0

# One build of the libraries at a time; what an interrupted one left goes.
exec 9>"$CACHE/lock"
flock 9
KEY_TEXT="recipe 1
wx $(ver wxwidgets3.2) ${WX_CONFIGURE_FLAGS[*]}
jpeg $(ver libjpeg-turbo) ${JPEG_FLAGS[*]}
png $(ver libpng1.6) ${PNG_FLAGS[*]}
zlib $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
gcc $($HOST-g++ -dumpfullversion) $(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64)
toolchain $(sha256sum <"$TOOLCHAIN" | cut -c1-16)"
KEY=$(printf '%s' "$KEY_TEXT" | sha256sum | cut -c1-12)
PREFIX=$CACHE/wx-$(ver wxwidgets3.2 | tr -c 'A-Za-z0-9.\n' '_')-$KEY
if [ "${1:-}" = "--stage" ]; then echo "$CACHE/stage-$KEY"; exit 0; fi

# The staging folder of this key. An interrupted build (a stopped CI run, a
# closed session) is taken up where it stopped: each finished phase leaves a
# mark, and wx's make goes on from the objects it has.
STAGE_LINK=$CACHE/stage-$KEY
rm -rf "$CACHE"/fetch.*
[ ! -L "$STAGE_LINK" ] || [ -e "$STAGE_LINK" ] || rm -f "$STAGE_LINK"
for old in "$CACHE"/stage-* "$CACHE"/stage.*; do
  [ -e "$old" ] || [ -L "$old" ] || continue
  [ "$old" = "$STAGE_LINK" ] && continue
  [ -e "$STAGE_LINK" ] && [ "$(readlink -f "$STAGE_LINK")" = "$(readlink -f "$old")" ] && continue
  rm -rf "$old"  # another key's, or left without a mark
done

build_deps() {
  local t0 stage src prefix
  t0=$(date +%s)
  mkdir -p "$STAGE_LINK"
  # The physical path: the one that the configured build names.
  stage=$(cd "$STAGE_LINK" && pwd -P)
  src=$stage/src
  prefix=$stage/prefix
  mkdir -p "$src"

  if [ ! -f "$stage/jpeg.done" ]; then
    rm -rf "$src/jpeg" "$src/jpeg-build"
    fetch_source libjpeg-turbo "$src/jpeg"
    log "building libjpeg-turbo"
    cmake -S "$src/jpeg" -B "$src/jpeg-build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
      -DCMAKE_INSTALL_PREFIX="$prefix" "${JPEG_FLAGS[@]}" >"$src/jpeg.log" 2>&1 || die "libjpeg-turbo configure (see $src/jpeg.log)"
    cmake --build "$src/jpeg-build" -j"$JOBS" >>"$src/jpeg.log" 2>&1 || die "libjpeg-turbo build (see $src/jpeg.log)"
    cmake --install "$src/jpeg-build" >>"$src/jpeg.log" 2>&1 || die "libjpeg-turbo install"
    touch "$stage/jpeg.done"
  fi

  if [ ! -f "$stage/png.done" ]; then
    rm -rf "$src/png" "$src/png-build"
    fetch_source libpng1.6 "$src/png"
    log "building libpng"
    cmake -S "$src/png" -B "$src/png-build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
      -DCMAKE_INSTALL_PREFIX="$prefix" "${PNG_FLAGS[@]}" >"$src/png.log" 2>&1 || die "libpng configure (see $src/png.log)"
    cmake --build "$src/png-build" -j"$JOBS" >>"$src/png.log" 2>&1 || die "libpng build (see $src/png.log)"
    cmake --install "$src/png-build" >>"$src/png.log" 2>&1 || die "libpng install"
    touch "$stage/png.done"
  fi

  if [ ! -f "$stage/wx.configured" ]; then
    rm -rf "$src/wx" "$src/wx-build"
    fetch_source wxwidgets3.2 "$src/wx"
    log "configuring wxWidgets for MSW"
    mkdir -p "$src/wx-build"
    (cd "$src/wx-build" &&
      CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
      PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" \
      "$src/wx/configure" --prefix="$prefix" "${WX_CONFIGURE_FLAGS[@]}") >"$src/wx.log" 2>&1 ||
      { tail -30 "$src/wx.log"; die "wxWidgets configure"; }
    touch "$stage/wx.configured"
  else
    # What a stopped build may have left half written: objects that are not
    # whole, and the archives (made again from the objects in seconds).
    log "taking up the interrupted wxWidgets build in $stage"
    find "$src/wx-build" -maxdepth 1 -name '*.o' -print0 |
      while IFS= read -r -d '' object; do
        $HOST-objdump -h "$object" >/dev/null 2>&1 || rm -f "$object"
      done
    rm -f "$src/wx-build"/lib/*.a
  fi
  log "building wxWidgets (the long part: about a quarter hour on 2 idle cores)"
  make -C "$src/wx-build" -j"$JOBS" >>"$src/wx.log" 2>&1 || { tail -40 "$src/wx.log"; die "wxWidgets build (see $src/wx.log)"; }
  make -C "$src/wx-build" install >>"$src/wx.log" 2>&1 || die "wxWidgets install"

  printf '%s\n' "$KEY_TEXT" >"$prefix/vantorix-cache-key.txt"
  # wx-config and the pkg-config files name their prefix: the final place.
  grep -rlI --null -F "$prefix" "$prefix" | xargs -0 -r sed -i "s|$prefix|$PREFIX|g"
  rm -rf "$PREFIX"
  mv "$prefix" "$PREFIX"
  # bin/wx-config is an absolute link into the staging prefix: point it anew.
  find "$PREFIX" -type l -lname "$prefix/*" -print0 | while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    ln -sfn "$PREFIX${target#"$prefix"}" "$link"
  done
  rm -rf "$stage" "$STAGE_LINK"
  log "libraries built in $(( $(date +%s) - t0 )) s into $PREFIX"
}

if [ -f "$PREFIX/vantorix-cache-key.txt" ]; then
  log "cached libraries: $PREFIX"
else
  build_deps
fi

# --- SQLite (the service history) ----------------------------------------------
# Cached apart from wx, under a key of its own, so that neither rebuilds the
# other. The source package's own build makes the amalgamation (sqlite3.c)
# with the build machine's compiler and tclsh; only that one file is then
# compiled with mingw-w64 into a static library.
SQLITE_CFLAGS=(-O2 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0 -DSQLITE_DEFAULT_MEMSTATUS=0)
SQLITE_KEY_TEXT="recipe 1
sqlite $(ver sqlite3) ${SQLITE_CFLAGS[*]}
gcc $($HOST-gcc -dumpfullversion) $(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64)"
SQLITE_KEY=$(printf '%s' "$SQLITE_KEY_TEXT" | sha256sum | cut -c1-12)
SQLITE_PREFIX=$CACHE/sqlite-$(ver sqlite3 | tr -c 'A-Za-z0-9.\n' '_')-$SQLITE_KEY

build_sqlite() {
  local t0 work
  t0=$(date +%s)
  rm -rf "$CACHE"/sqlite-work.*
  work=$(mktemp -d "$CACHE/sqlite-work.XXXXXX")
  fetch_source sqlite3 "$work/src"
  log "making the SQLite amalgamation"
  mkdir -p "$work/native" "$work/prefix/include" "$work/prefix/lib"
  (cd "$work/native" && "$work/src/configure" --disable-tcl --disable-readline >"$work/native.log" 2>&1 &&
    make sqlite3.c >>"$work/native.log" 2>&1) || { tail -30 "$work/native.log"; die "SQLite amalgamation"; }
  log "building SQLite for Windows"
  $HOST-gcc "${SQLITE_CFLAGS[@]}" -c "$work/native/sqlite3.c" -o "$work/sqlite3.o" || die "SQLite build"
  $HOST-ar rcs "$work/prefix/lib/libsqlite3.a" "$work/sqlite3.o"
  cp "$work/native/sqlite3.h" "$work/src/src/sqlite3ext.h" "$work/prefix/include/"
  printf '%s\n' "$SQLITE_KEY_TEXT" >"$work/prefix/vantorix-cache-key.txt"
  rm -rf "$SQLITE_PREFIX"
  mv "$work/prefix" "$SQLITE_PREFIX"
  rm -rf "$work"
  log "SQLite built in $(( $(date +%s) - t0 )) s into $SQLITE_PREFIX"
}

if [ -f "$SQLITE_PREFIX/vantorix-cache-key.txt" ]; then
  log "cached SQLite: $SQLITE_PREFIX"
else
  build_sqlite
fi

# --- libsodium (the maker's signatures) -------------------------------------------
# Cached in a prefix of its own, like SQLite: Debian's source, its configure
# made by autoreconf as Debian's own build does, static only, with mingw-w64
# (code for newer processors only where the library picks it at run time).
SODIUM_FLAGS=(--host=$HOST --disable-shared --enable-static)
SODIUM_KEY_TEXT="recipe 1
sodium $(ver libsodium) ${SODIUM_FLAGS[*]}
gcc $($HOST-gcc -dumpfullversion) $(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64)"
SODIUM_KEY=$(printf '%s' "$SODIUM_KEY_TEXT" | sha256sum | cut -c1-12)
SODIUM_PREFIX=$CACHE/sodium-$(ver libsodium | tr -c 'A-Za-z0-9.\n' '_')-$SODIUM_KEY

build_sodium() {
  local t0 work
  t0=$(date +%s)
  rm -rf "$CACHE"/sodium-work.*
  work=$(mktemp -d "$CACHE/sodium-work.XXXXXX")
  fetch_source libsodium "$work/src"
  log "building libsodium for Windows"
  mkdir -p "$work/build"
  (cd "$work/src" && autoreconf -fi >"$work/sodium.log" 2>&1) || { tail -30 "$work/sodium.log"; die "libsodium autoreconf"; }
  (cd "$work/build" && "$work/src/configure" --prefix="$work/prefix" "${SODIUM_FLAGS[@]}" >>"$work/sodium.log" 2>&1 &&
    make -j"$JOBS" >>"$work/sodium.log" 2>&1 && make install >>"$work/sodium.log" 2>&1) ||
    { tail -30 "$work/sodium.log"; die "libsodium build"; }
  rm -rf "$work/prefix/lib/pkgconfig" "$work/prefix/lib"/*.la
  printf '%s\n' "$SODIUM_KEY_TEXT" >"$work/prefix/vantorix-cache-key.txt"
  rm -rf "$SODIUM_PREFIX"
  mv "$work/prefix" "$SODIUM_PREFIX"
  rm -rf "$work"
  log "libsodium built in $(( $(date +%s) - t0 )) s into $SODIUM_PREFIX"
}

if [ -f "$SODIUM_PREFIX/vantorix-cache-key.txt" ]; then
  log "cached libsodium: $SODIUM_PREFIX"
else
  build_sodium
fi
[ "$DEPS_ONLY" -eq 1 ] && exit 0

# --- the program --------------------------------------------------------------
log "building the program into $BUILD_DIR"
# The wx-config of the cached prefix answers for the static MSW libraries.
cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DVANTORIX_WIN_PREFIX="$PREFIX;$CURL_PREFIX;$OPENSSL_PREFIX" \
  -DCURL_DIR="$CURL_PREFIX/lib/cmake/CURL" -DOPENSSL_ROOT_DIR="$OPENSSL_PREFIX" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DwxWidgets_CONFIG_EXECUTABLE="$PREFIX/bin/wx-config" -DwxWidgets_CONFIG_OPTIONS="--static=yes" \
  -DSQLite3_INCLUDE_DIR="$SQLITE_PREFIX/include" -DSQLite3_LIBRARY="$SQLITE_PREFIX/lib/libsqlite3.a" \
  -DSODIUM_INCLUDE_DIR="$SODIUM_PREFIX/include" -DSODIUM_LIBRARY="$SODIUM_PREFIX/lib/libsodium.a" >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS"
exe=$BUILD_DIR/vantorix-reflash.exe
$HOST-strip "$exe"

# Nothing beside the program but what every Windows has (the print spooler's
# library is named winspool.drv).
SYSTEM_DLLS='^(kernel32|setupapi|user32|gdi32|comdlg32|comctl32|advapi32|shell32|shlwapi|ole32|oleaut32|uuid|winspool|winmm|version|ws2_32|wsock32|rpcrt4|uxtheme|oleacc|msvcrt|imm32|msimg32|gdiplus|dwmapi|usp10|crypt32|bcrypt|winhttp)\.dll$|^winspool\.drv$'
for program in "$exe" "$BUILD_DIR/vantorix-comport-test.exe" "$BUILD_DIR/vantorix-port-search-test.exe" \
  "$BUILD_DIR/vantorix-window-probe.exe" "$BUILD_DIR/vantorix-window-fit.exe" "$BUILD_DIR/vantorix-local-trust-test.exe" \
  "$BUILD_DIR/vantorix-ftp-tls-test.exe"; do
  foreign=$($HOST-objdump -p "$program" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | grep -v -E "$SYSTEM_DLLS" || true)
  [ -z "$foreign" ] || die "$(basename "$program") needs DLLs that Windows does not have: $foreign"
done
# (The headers and strings are read whole first: "grep -q" ending a pipe early
# would make its writer fail under pipefail.)
headers=$($HOST-objdump -p "$exe")
grep -q 'Subsystem\s*00000002' <<<"$headers" || die "the program is not a GUI (windows subsystem) program"
version=$(cat "$BUILD_DIR/version.txt")
strings -el "$exe" >"$BUILD_DIR/strings-utf16.txt"
strings "$exe" >"$BUILD_DIR/strings.txt"
grep -qx "$version" "$BUILD_DIR/strings-utf16.txt" || die "no version resource $version in the program"
grep -q 'PerMonitorV2' "$BUILD_DIR/strings.txt" || die "no DPI-aware manifest in the program"
grep -q 'Microsoft.Windows.Common-Controls' "$BUILD_DIR/strings.txt" || die "no common controls 6 manifest in the program"

# --- signing --------------------------------------------------------------------
# With a key (VANTORIX_SIGN_PFX, a PKCS#12 file, and VANTORIX_SIGN_PASSWORD) the
# exe and the MSI are signed with osslsigncode; the signature is checked at once
# against the key's own certificate. Without one they stay unsigned (Windows
# then names no publisher: see docs/windows-readme.txt).
sign() {
  [ -n "${VANTORIX_SIGN_PFX:-}" ] || return 0
  local file=$1 signed=$1.signed cert
  osslsigncode sign -pkcs12 "$VANTORIX_SIGN_PFX" -pass "${VANTORIX_SIGN_PASSWORD:-}" -h sha256 \
    -n "VANTORIX Reprogramming Application" -in "$file" -out "$signed" >/dev/null || die "signing $file"
  mv "$signed" "$file"
  cert=$(mktemp)
  openssl pkcs12 -in "$VANTORIX_SIGN_PFX" -passin "pass:${VANTORIX_SIGN_PASSWORD:-}" -nokeys -out "$cert" 2>/dev/null ||
    { rm -f "$cert"; die "reading the certificate of $VANTORIX_SIGN_PFX"; }
  osslsigncode verify -CAfile "$cert" -in "$file" >"$BUILD_DIR/verify-$(basename "$file").txt" 2>&1 ||
    { rm -f "$cert"; cat "$BUILD_DIR/verify-$(basename "$file").txt" >&2; die "the signature of $file does not verify"; }
  rm -f "$cert"
  log "signed and verified: $file"
}
sign "$exe"

# --- the zip and the MSI for operators ---------------------------------------------
name=vantorix-reflash-$version-win64
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name" dist
cp "$exe" "$stage/$name/"
cp assets/Vantorix.jpg "$stage/$name/"
# Windows line ends, so that Notepad of any age shows the lines.
sed 's/$/\r/' docs/windows-readme.txt >"$stage/$name/README.txt"
rm -f "dist/$name.zip"
(cd "$stage" && TZ=UTC zip -q -X -r "$ROOT/dist/$name.zip" "$name")
# The MSI's version has three parts; MSI_VERSION gives another (the Wine run
# builds a later one to test the upgrade in place).
msi=dist/$name.msi
# wixl finds its sources only by paths relative to where it runs: an
# absolute one is "not found".
cp "$stage/$name/README.txt" "$BUILD_DIR/README.txt"
wixl -a x64 -D Version="${MSI_VERSION:-$version.0}" -D Exe="$(realpath --relative-to=. "$exe")" \
  -D Picture=assets/Vantorix.jpg -D Icon=assets/vantorix-reflash.ico \
  -D Readme="$(realpath --relative-to=. "$BUILD_DIR/README.txt")" -o "${MSI_OUT:-$msi}" \
  assets/vantorix-reflash.wxs || die "wixl"
msi=${MSI_OUT:-$msi}
sign "$msi"
rm -rf "$stage"
trap - EXIT
log "dist/$name.zip ($(du -k "dist/$name.zip" | cut -f1) KB), $msi ($(du -k "$msi" | cut -f1) KB): $(cd "$BUILD_DIR" && ls vantorix-reflash.exe) $(du -k "$exe" | cut -f1) KB"
