#!/usr/bin/env bash
# Checks what a built tree installs and packages: the installed desktop entry
# and AppStream metainfo pass their validators, the manual page formats
# cleanly, `cpack -G DEB` builds the package with everything in it, and
# lintian finds no errors in it. Usage: scripts/check-package.sh [BUILD-DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
app_id=io.github.quillet.Quillet

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/root" >/dev/null
root=$work/root
desktop-file-validate "$root/share/applications/$app_id.desktop"
appstreamcli validate --no-net --no-color "$root/share/metainfo/$app_id.metainfo.xml" >"$work/appstream.log" ||
    { cat "$work/appstream.log"; exit 1; }
manual=$(zcat "$root/share/man/man1/quillet.1.gz" | groff -man -Tutf8 -ww -z 2>&1)
[[ -z "$manual" ]] || { echo "quillet.1: $manual"; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
package=$(echo "$work"/package/quillet_*.deb)
[[ -f "$package" ]] || { echo "no package was built"; cat "$work/cpack.log"; exit 1; }

contents=$(dpkg-deb -c "$package")
for file in usr/bin/quillet \
            "usr/share/applications/$app_id.desktop" \
            "usr/share/metainfo/$app_id.metainfo.xml" \
            usr/share/icons/hicolor/{32x32,48x48,64x64,128x128}/apps/$app_id.png \
            usr/share/man/man1/quillet.1.gz \
            usr/lib/udev/rules.d/70-quillet-scanner.rules \
            usr/share/doc/quillet/copyright; do
    grep -q " \./$file\$" <<<"$contents" || { echo "the package lacks /$file"; exit 1; }
done
dpkg-deb -f "$package" Depends | grep -q libqt6widgets6 ||
    { echo "the package's library dependencies were not found"; exit 1; }

# Errors fail the check; warnings are shown.
status=0
lintian --fail-on error "$package" >"$work/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges' "$work/lintian.log" || true
((status == 0)) || { echo "lintian reports errors"; exit 1; }
echo "Package checks passed: $(basename "$package")"
