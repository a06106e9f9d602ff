#!/usr/bin/env bash
# Checks the Debian package as an operator gets it: its file list, lintian
# without errors, "apt install ./file.deb", the installed program started
# under Xvfb from / showing its picture (screenshot kept), and "apt remove".
# Needs root (apt): a user is taken there through sudo. Usage:
# scripts/check-deb.sh [file.deb]
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  [ -z "${SUDO_USER:-}" ] || { echo "scripts/check-deb.sh: sudo did not make this root" >&2; exit 1; }
  command -v sudo >/dev/null || { echo "scripts/check-deb.sh installs the package: run it as root" >&2; exit 1; }
  exec sudo "$0" "$@"
fi
root=$(cd "$(dirname "$0")/.." && pwd)
deb=${1:-$(ls "$root"/build-deb/vantorix-reflash_*.deb 2>/dev/null | head -n1)}
[ -n "$deb" ] && [ -f "$deb" ] || { echo "no .deb: run scripts/package-deb.sh first" >&2; exit 1; }
deb=$(realpath "$deb")
out=${CHECK_DEB_OUT:-$root/build-deb/check}
mkdir -p "$out"
fail() { echo "FAIL: $*" >&2; exit 1; }
# A check left out is no pass.
for tool in lintian desktop-file-validate dpkg-deb xvfb-run import convert; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/deps.sh first"
done

echo "== files"
dpkg-deb -c "$deb" | awk '{print $6}' | tee "$out/files.txt"
for f in ./usr/bin/vantorix-reflash ./usr/share/applications/vantorix-reflash.desktop \
         ./usr/share/icons/hicolor/128x128/apps/vantorix-reflash.png ./usr/share/vantorix-reflash/Vantorix.jpg \
         ./usr/lib/udev/rules.d/70-vantorix-reflash.rules ./usr/share/doc/vantorix-reflash/copyright \
         ./usr/share/doc/vantorix-reflash/README.md ./usr/share/vantorix-reflash/settings.ini.example \
         ./usr/share/man/man1/vantorix-reflash.1.gz; do
  grep -qx "$f" "$out/files.txt" || fail "$f is not in the package"
done
info=$(dpkg-deb -I "$deb")
grep -q 'Depends:.*libwxgtk3.2' <<<"$info" || fail "the wx runtime is not a dependency"

echo "== lintian"
lintian "$deb" 2>/dev/null | tee "$out/lintian.txt" || true
! grep -q '^E:' "$out/lintian.txt" || fail "lintian reports errors"
! grep -qE '^W: .*(manpage|manual-page)' "$out/lintian.txt" || fail "lintian warns about the manual page"

echo "== apt install"
apt_retry() { for _ in $(seq 30); do "$@" && return 0; sleep 10; done; return 1; }
apt_retry env DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >"$out/apt-install.txt" 2>&1 \
  || { cat "$out/apt-install.txt"; fail "apt install"; }
[ -x /usr/bin/vantorix-reflash ] || fail "the program is not installed"
desktop-file-validate /usr/share/applications/vantorix-reflash.desktop >"$out/desktop-file-validate.txt" 2>&1 \
  || { cat "$out/desktop-file-validate.txt"; fail "the menu entry is not valid"; }
# The sample settings name a support page only if the dealer fills it in.
grep -q '^\[Links\]' /usr/share/vantorix-reflash/settings.ini.example || fail "the sample settings have no [Links]"

echo "== start from / under Xvfb"
run=$(mktemp -d)
cat >"$run/shot.sh" <<EOS
#!/usr/bin/env bash
cd /
VANTORIX_REFLASH_SETTINGS=$run/none.ini /usr/bin/vantorix-reflash >"$run/stdout.txt" 2>"$run/stderr.txt" &
pid=\$!
sleep 4
import -window root "$out/installed-start.png"
kill -TERM \$pid 2>/dev/null || true
wait \$pid 2>/dev/null || true
EOS
chmod +x "$run/shot.sh"
xvfb-run -a -s "-screen 0 1024x768x24" "$run/shot.sh"
# The picture is a blue field: without it the window is grey and white.
blue=$(convert "$out/installed-start.png" -scale 25% -fx '(b>r+0.2)' -format '%[fx:mean]' info:)
echo "share of blue pixels: $blue (screenshot: $out/installed-start.png)"
awk -v b="$blue" 'BEGIN { exit !(b > 0.05) }' || fail "the picture is not shown"
! grep -q 'Gtk-' "$run/stderr.txt" || fail "GTK warnings: $(cat "$run/stderr.txt")"
rm -rf "$run"

echo "== apt remove"
apt_retry env DEBIAN_FRONTEND=noninteractive apt-get remove -y vantorix-reflash >"$out/apt-remove.txt" 2>&1 \
  || fail "apt remove"
[ ! -e /usr/bin/vantorix-reflash ] || fail "the program is still there"
[ ! -e /usr/lib/udev/rules.d/70-vantorix-reflash.rules ] || fail "the udev rule is still there"
echo "OK: $deb"
