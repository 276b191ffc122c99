#!/usr/bin/env bash
# The Debian package's own checks: lintian reports no error, desktop-file-validate takes the menu
# entry, appstreamcli takes the metainfo (without the network), every program has its man page,
# the icons and documents are where the desktop and Debian look, and the depends came from
# dpkg-shlibdeps.
#
#   package_checks.sh KELVARO.deb APP_ID
#
# KELVARO_INSTALLED_BIN_DIR and KELVARO_INSTALLED_ECHO_LIBRARY_DIR name the folders the programs
# were built for.

set -u
deb="$1"
app_id="$2"
bindir="${KELVARO_INSTALLED_BIN_DIR:?}"
library_dir="${KELVARO_INSTALLED_ECHO_LIBRARY_DIR:?}"

missing=()
for tool in dpkg-deb lintian desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "package_checks.sh: missing ${missing[*]} (scripts/install-deps.sh installs them)" >&2
    [ "${CI:-}" = "true" ] && exit 1
    exit 77
fi
[ -f "$deb" ] || { echo "package_checks.sh: no package $deb" >&2; exit 1; }

root="$(mktemp -d "${TMPDIR:-/tmp}/kelvaro-package.XXXXXX")" || exit 1
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root" || exit 1

failures=0
check() {
    if eval "$2"; then
        echo "ok:   $1"
    else
        echo "FAIL: $1"
        failures=$((failures + 1))
    fi
}

multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
desktop="$root/usr/share/applications/$app_id.desktop"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"

echo "--- lintian"
lintian_output="$(lintian --fail-on error --display-info "$deb" 2>&1)"
lintian_status=$?
[ -n "$lintian_output" ] && echo "$lintian_output"
check "lintian reports no error" "[ $lintian_status -eq 0 ]"

echo "--- desktop-file-validate"
check "the menu entry is valid" "desktop-file-validate '$desktop'"
check "the menu entry is in Network and Utility" \
    "grep -qx 'Categories=Network;Utility;' '$desktop'"
check "the menu entry has a Russian name and comment" \
    "grep -q '^GenericName\[ru\]=' '$desktop' && grep -q '^Comment\[ru\]=' '$desktop'"

echo "--- appstreamcli"
check "the metainfo is valid" "appstreamcli validate --no-net '$metainfo'"
check "the metainfo launches the menu entry" \
    "grep -q '<launchable type=\"desktop-id\">$app_id.desktop</launchable>' '$metainfo'"
check "the screenshot has a caption" "grep -q '<caption>' '$metainfo'"

echo "--- contents"
check "the programs were built for /usr/bin" "[ '$bindir' = /usr/bin ]"
check "the echo library's folder is /usr/lib/$multiarch/kelvaro" \
    "[ '$library_dir' = '/usr/lib/$multiarch/kelvaro' ]"
check "the echo library is in that folder" "[ -f '$root$library_dir/libkelvaro_icmp.so' ]"
for program in kelvaro kelvaro-devsim; do
    check "$bindir/$program is there" "[ -x '$root$bindir/$program' ]"
done
for program in "$root$bindir"/*; do
    name="$(basename "$program")"
    check "$name has a man page" "[ -f '$root/usr/share/man/man1/$name.1.gz' ]"
done
if [ -e "$root/usr/bin/kelvaro-cli" ]; then
    check "kelvaro-cli has its bash completion" \
        "[ -f '$root/usr/share/bash-completion/completions/kelvaro-cli' ]"
fi
for size in 32 64 128 256; do
    check "the ${size}x${size} icon is a PNG of that size" \
        "file '$root/usr/share/icons/hicolor/${size}x${size}/apps/kelvaro.png' | grep -q 'PNG image data, $size x $size'"
done
check "the scalable icon is an SVG" \
    "grep -q '<svg' '$root/usr/share/icons/hicolor/scalable/apps/kelvaro.svg'"
check "the copyright file is machine-readable" \
    "head -n 1 '$root/usr/share/doc/kelvaro/copyright' | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
check "the depends name the Qt libraries the programs link" \
    "echo '$depends' | grep -q 'libqt6widgets6' && echo '$depends' | grep -q 'libc6'"

[ "$failures" -eq 0 ]
