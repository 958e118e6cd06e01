#!/usr/bin/env bash
# The installation as a user gets it: "cmake --install" into a DESTDIR with the prefix
# /usr checked file by file, the installed parvaned run from there (its state lands in
# the XDG folders of a home of its own, not beside the read-only programs), the menu
# entry, metainfo and unit checked by their own validators where installed, and the .deb
# made by CPack read back with dpkg-deb: its control fields and its file list.
set -euo pipefail

build=$1
work=$(mktemp -d -t parvane-install-XXXXXX)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# grep that reads its input to the end: an early exit would end the writer by SIGPIPE,
# which pipefail takes for a failure.
has() { grep "$@" >/dev/null; }

dest=$work/dest
DESTDIR=$dest cmake --install "$build" --prefix /usr >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
root=$dest/usr

# ---- The tree ---------------------------------------------------------------------
expected=(
  bin/parvane bin/parvaned
  lib/parvane/parvane lib/parvane/parvaned lib/parvane/parvshell-invoke lib/parvane/libparvshell.so
  lib/parvane/parvane.installed lib/parvane/parvane.dbi lib/parvane/parvlist.htm lib/parvane/parvauth.htm
  lib/parvane/parvtips.ini lib/parvane/parvtips.htm lib/parvane/parvhelp.htm
  lib/parvane/images/favicon.ico lib/parvane/images/logo.png lib/parvane/icons/aaa.gif
  lib/systemd/user/parvaned.service
  share/applications/parvane.desktop share/metainfo/parvane.metainfo.xml
  share/man/man1/parvane.1.gz share/man/man1/parvaned.1.gz
  share/icons/hicolor/scalable/apps/parvane.svg
)
for size in 16 22 24 32 48 64 128 256; do expected+=("share/icons/hicolor/${size}x${size}/apps/parvane.png"); done
for f in "${expected[@]}"; do [ -e "$root/$f" ] || fail "missing $f"; done
[ ! -e "$root/lib/parvane/CMakeLists.txt" ] || fail "the build's CMakeLists.txt was installed"
[ "$(readlink "$root/bin/parvaned")" = ../lib/parvane/parvaned ] || fail "bin/parvaned is no link into the program folder"
[ "$(readlink "$root/bin/parvane")" = ../lib/parvane/parvane ] || fail "bin/parvane is no link into the program folder"
for size in 16 48 256; do
  file "$root/share/icons/hicolor/${size}x${size}/apps/parvane.png" | has "PNG image data, $size x $size" ||
    fail "the ${size}px icon is no ${size}x${size} PNG"
done
# The state never lands in the program folder of an installation.
for f in parvane.mdb parvane.ini Upload parvane.serving; do
  [ ! -e "$root/lib/parvane/$f" ] || fail "$f in the program folder"
done
zcat "$root/share/man/man1/parvaned.1.gz" | has '^\.TH PARVANED 1' || fail "parvaned.1 is no manual page"
if command -v man >/dev/null 2>&1; then
  MANWIDTH=80 man -l "$root/share/man/man1/parvaned.1.gz" 2>"$work/man.err" | has "account add" || fail "parvaned.1 does not render"
  [ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "parvaned.1 renders with warnings"; }
fi
grep -qx 'Exec=parvane' "$root/share/applications/parvane.desktop" || fail "Exec"
grep -qx 'Categories=Network;FileTransfer;' "$root/share/applications/parvane.desktop" || fail "Categories"
grep -qx 'Icon=parvane' "$root/share/applications/parvane.desktop" || fail "Icon"
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$root/share/applications/parvane.desktop" || fail "desktop-file-validate"
fi
if command -v appstreamcli >/dev/null 2>&1; then
  # The one warning left is the id, which is no reverse domain name: the program has none.
  appstreamcli validate --no-net "$root/share/metainfo/parvane.metainfo.xml" >"$work/appstream.log" 2>&1 || true
  if grep -E '^E:' "$work/appstream.log"; then fail "appstreamcli validate"; fi
fi
if command -v systemd-analyze >/dev/null 2>&1; then
  # The unit names parvaned by its bare name: systemd finds it in /usr/bin.
  sed "s|^ExecStart=parvaned|ExecStart=$root/bin/parvaned|" "$root/lib/systemd/user/parvaned.service" >"$work/parvaned.service"
  # Checked as a unit file of the system's: a user manager may not be running here. The
  # manual page it names is looked up among the installed ones.
  MANPATH=$root/share/man systemd-analyze verify "$work/parvaned.service" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log"; fail "systemd-analyze verify"; }
fi
for setting in NoNewPrivileges=yes ProtectSystem=strict 'ReadWritePaths=%h/.config/parvane %h/.local/share/parvane'; do
  grep -qx "$setting" "$root/lib/systemd/user/parvaned.service" || fail "the unit lacks $setting"
done

# ---- The installed parvaned keeps its state in the user's XDG folders ----------------------
home=$work/home
mkdir -p "$home"
echo hello >"$work/shared.txt"
run() { env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" XDG_RUNTIME_DIR="$work" "$root/bin/parvaned" "$@"; }
run --version | has '^parvaned ' || fail "--version"
run share --free "$work/shared.txt" || fail "share"
run shares | has "free  6     $work/shared.txt" || fail "the share is not listed"
[ -f "$home/.local/share/parvane/parvane.mdb" ] || fail "the database is not in the data folder"
# The new store wrote its upload folder into the settings.
grep -qx "Upload=$home/.local/share/parvane/Upload" "$home/.config/parvane/parvane.ini" ||
  fail "the settings are not in the config folder, or name another upload folder"
[ -d "$home/.local/share/parvane/Upload" ] || fail "no upload folder in the data folder"
[ ! -e "$root/lib/parvane/parvane.mdb" ] || fail "the database was made beside the programs"

# ---- The .deb ----------------------------------------------------------------------
if command -v dpkg-deb >/dev/null 2>&1 && command -v cpack >/dev/null 2>&1; then
  # CPack with the project's package settings, packing the tree installed above: packing
  # the build itself would first rebuild it (and copy the program folder anew) while other
  # tests run from it. "make package" packs the build; scripts/test-deb-install installs that.
  (cd "$build" && cpack -G DEB -B "$work/package" -D CPACK_INSTALL_CMAKE_PROJECTS= \
    -D "CPACK_INSTALLED_DIRECTORIES=$dest;." >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
  deb=$(ls "$work"/package/parvane_*_amd64.deb)
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = parvane ] || fail "Package"
  [ "$(field Architecture)" = amd64 ] || fail "Architecture"
  [ "$(field Section)" = net ] || fail "Section"
  depends=$(field Depends)
  for needed in libc6 libqt6widgets6 libqt6network6 libqt6svg6 libsqlite3-0 libssl3 libcurl4 qt6-qpa-plugins; do
    echo "$depends" | has "\\b$needed\\b" || fail "Depends lacks $needed: $depends"
  done
  [ -n "$(field Maintainer)" ] || fail "Maintainer"
  field Description | sed -n 1p | has '^share files' || fail "Description"  # sed reads to the end, head would not
  dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./usr/||; /\/$/d; /^$/d' | sort >"$work/deb-files"
  (cd "$root" && find . ! -type d | sed 's|^\./||' | sort) >"$work/tree-files"
  diff "$work/tree-files" "$work/deb-files" || fail "the .deb does not hold the installed tree"
  dpkg-deb -c "$deb" | has '^lrwxrwxrwx .* \./usr/bin/parvaned -> \.\./lib/parvane/parvaned$' || fail "link in the .deb"
fi
echo "install test passed"
