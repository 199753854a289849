#!/bin/sh
# Makes the Debian package from the finished build folder (no second build), then checks its file
# list, that its dependencies were found, and that lintian reports no error.
set -eu
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cd "$build"
if ! cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  exit 1
fi
deb=$(ls "$out"/*.deb)

dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '/$' | sort >"$out/files"
cat >"$out/expected" <<'LIST'
./usr/bin/larkpost
./usr/share/applications/org.larkpost.app.desktop
./usr/share/doc/larkpost/changelog.gz
./usr/share/doc/larkpost/copyright
./usr/share/icons/hicolor/128x128/apps/org.larkpost.app.png
./usr/share/icons/hicolor/256x256/apps/org.larkpost.app.png
./usr/share/lintian/overrides/larkpost
LIST
diff -u "$out/expected" "$out/files"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libssl3 libgmime-3.0-0 libsecret-1-0; do
  case "$depends" in
    *"$library"*) ;;
    *) echo "Depends lacks $library: $depends"; exit 1 ;;
  esac
done

lintian --fail-on error "$deb"
