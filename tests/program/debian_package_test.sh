#!/bin/sh
# Makes the Debian package from the finished build folder (no second build) and checks it as
# Debian's tools do: its file list, its control fields, that lintian finds neither error nor
# warning, that the desktop entry and AppStream metainfo validate, that the program is hardened
# and exports no SQLite symbol, and that the copyright file names every bundled library's licence.
set -eu
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

cd "$build"
# The maintainer is the packager's to give; a build without one gets a stand-in for this check.
maintainer=$(cache_value LARKPOST_PACKAGE_MAINTAINER)
[ -n "$maintainer" ] || maintainer="Larkpost package check <package-check@example.org>"
if ! cpack -G DEB -B "$out" -D CPACK_DEBIAN_PACKAGE_MAINTAINER="$maintainer" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  exit 1
fi
deb=$(ls "$out"/*.deb)

dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '/$' | sort >"$out/files"
{
  echo ./usr/bin/larkpost
  echo ./usr/share/applications/org.larkpost.app.desktop
  echo ./usr/share/doc/larkpost/changelog.gz
  echo ./usr/share/doc/larkpost/copyright
  for size in 16 24 32 48 64 128 256 512; do
    echo "./usr/share/icons/hicolor/${size}x${size}/apps/org.larkpost.app.png"
  done
  echo ./usr/share/icons/hicolor/scalable/apps/org.larkpost.app.svg
  echo ./usr/share/man/man1/larkpost.1.gz
  echo ./usr/share/metainfo/org.larkpost.app.metainfo.xml
} | sort >"$out/expected"
diff -u "$out/expected" "$out/files"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libssl3 libgmime-3.0-0 libsecret-1-0; do
  case "$depends" in
    *"$library"*) ;;
    *) echo "Depends lacks $library: $depends"; exit 1 ;;
  esac
done
[ "$(dpkg-deb -f "$deb" Recommends)" = gnome-keyring ] || { echo "no Secret Service recommended"; exit 1; }
[ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] || { echo "Maintainer is not the packager's"; exit 1; }
# A Homepage only when the build was given one.
[ "$(dpkg-deb -f "$deb" Homepage)" = "$(cache_value LARKPOST_HOME_URL)" ] || { echo "Homepage is not the build's"; exit 1; }

lintian --fail-on error,warning "$deb"

mkdir "$out/root"
dpkg-deb -x "$deb" "$out/root"
share=$out/root/usr/share
desktop-file-validate "$share/applications/org.larkpost.app.desktop"
appstreamcli validate --no-net "$share/metainfo/org.larkpost.app.metainfo.xml"
# The desktop matches the window to its entry by the window's class, the application id.
for line in StartupWMClass=org.larkpost.app X-GNOME-UsesNotifications=true Icon=org.larkpost.app; do
  grep -qx "$line" "$share/applications/org.larkpost.app.desktop" || { echo "the desktop entry lacks $line"; exit 1; }
done
MANWIDTH=80 man -P cat -l "$share/man/man1/larkpost.1.gz" 2>/dev/null | grep -q -- --hidden || { echo "the man page lacks --hidden"; exit 1; }
for size in 16 512; do
  file "$share/icons/hicolor/${size}x${size}/apps/org.larkpost.app.png" | grep -q "$size x $size" ||
    { echo "the ${size} px icon is not ${size} px"; exit 1; }
done

program=$out/root/usr/bin/larkpost
readelf -d "$program" | grep -q 'BIND_NOW\|FLAGS_1.*NOW' || { echo "the program is not bound at load time"; exit 1; }
readelf --dyn-syms -W "$program" | grep -q '__[a-z]*_chk@' || { echo "the program uses no fortified function"; exit 1; }
if nm -D --defined-only "$program" | grep -w 'sqlite3_[a-z0-9_]*'; then
  echo "the program exports SQLite symbols"; exit 1
fi

copyright=$share/doc/larkpost/copyright
for name in 'License: Apache-2.0' 'Zetetic LLC' 'License: BSD-3-clause' 'ui/node_modules/react/' \
  'ui/node_modules/@fontsource-variable/inter/' 'License: OFL-1.1' 'ui/node_modules/simple-icons/' 'License: MPL-2.0'; do
  grep -qF "$name" "$copyright" || { echo "the copyright file lacks $name"; exit 1; }
done
