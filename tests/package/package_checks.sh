#!/usr/bin/env bash
# The Debian packages' own checks: lintian reports no error and no warning on either,
# desktop-file-validate takes the menu entry, appstreamcli takes the metainfo (without the
# network), every program has its man page in its own package, the icons and documents are where
# the desktop and Debian look, no file lies in both packages, and the depends came from
# dpkg-shlibdeps: the command-line package needs Qt Core and no Qt Gui or Widgets, the window's
# package needs Qt Widgets and the command-line package of its own version.
#
#   package_checks.sh KELVARO-CLI.deb KELVARO.deb APP_ID
#
# KELVARO_INSTALLED_BIN_DIR and KELVARO_INSTALLED_ECHO_LIBRARY_DIR name the folders the programs
# were built for.

set -u
cli_deb="$1"
window_deb="$2"
app_id="$3"
bindir="${KELVARO_INSTALLED_BIN_DIR:?}"
library_dir="${KELVARO_INSTALLED_ECHO_LIBRARY_DIR:?}"

missing=()
for tool in dpkg-deb lintian desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
# shellcheck source=../support/gate.sh
. "$(dirname "$0")/../support/gate.sh"
[ ${#missing[@]} -eq 0 ] ||
    cannot_run "missing ${missing[*]} (scripts/install-deps.sh installs them)"
for deb in "$cli_deb" "$window_deb"; do
    [ -f "$deb" ] || { echo "package_checks.sh: no package $deb" >&2; exit 1; }
done

root="$(mktemp -d "${TMPDIR:-/tmp}/kelvaro-package.XXXXXX")" || exit 1
trap 'rm -rf "$root"' EXIT
cli_root="$root/cli"
window_root="$root/window"
dpkg-deb -x "$cli_deb" "$cli_root" || exit 1
dpkg-deb -x "$window_deb" "$window_root" || exit 1

# shellcheck source=../support/check.sh
. "$(dirname "$0")/../support/check.sh"

multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
desktop="$window_root/usr/share/applications/$app_id.desktop"
metainfo="$window_root/usr/share/metainfo/$app_id.metainfo.xml"

echo "--- lintian"
for deb in "$cli_deb" "$window_deb"; do
    lintian_output="$(lintian --fail-on error,warning --display-info "$deb" 2>&1)"
    lintian_status=$?
    [ -n "$lintian_output" ] && echo "$lintian_output"
    check "lintian reports no error and no warning on $(basename "$deb")" "[ $lintian_status -eq 0 ]"
done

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
check "kelvaro-cli holds the echo library in that folder" \
    "[ -f '$cli_root$library_dir/libkelvaro_icmp.so' ]"
check "kelvaro holds no echo library of its own" "[ ! -e '$window_root$library_dir' ]"
for program in kelvaro-cli kelvaro-devsim; do
    check "kelvaro-cli holds $bindir/$program" "[ -x '$cli_root$bindir/$program' ]"
done
check "kelvaro holds $bindir/kelvaro" "[ -x '$window_root$bindir/kelvaro' ]"
check "kelvaro-cli holds no window" "[ ! -e '$cli_root$bindir/kelvaro' ]"
check "kelvaro holds no other program" "[ \"\$(ls '$window_root$bindir')\" = kelvaro ]"
for package_root in "$cli_root" "$window_root"; do
    for program in "$package_root$bindir"/*; do
        name="$(basename "$program")"
        check "$name has a man page in its package" \
            "[ -f '$package_root/usr/share/man/man1/$name.1.gz' ]"
    done
done
check "kelvaro-cli has its bash completion" \
    "[ -f '$cli_root/usr/share/bash-completion/completions/kelvaro-cli' ]"
for size in 32 64 128 256; do
    check "the ${size}x${size} icon is a PNG of that size" \
        "file '$window_root/usr/share/icons/hicolor/${size}x${size}/apps/kelvaro.png' | grep -q 'PNG image data, $size x $size'"
done
check "the scalable icon is an SVG" \
    "grep -q '<svg' '$window_root/usr/share/icons/hicolor/scalable/apps/kelvaro.svg'"
for package in kelvaro-cli kelvaro; do
    package_root="$cli_root"
    [ "$package" = kelvaro ] && package_root="$window_root"
    check "$package's copyright file is machine-readable" \
        "head -n 1 '$package_root/usr/share/doc/$package/copyright' | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'"
    check "$package has its changelog" "[ -f '$package_root/usr/share/doc/$package/changelog.gz' ]"
done
# dpkg refuses to install a package whose file another installed package holds.
shared_files="$(comm -12 <(cd "$cli_root" && find . ! -type d | sort) \
    <(cd "$window_root" && find . ! -type d | sort))"
[ -n "$shared_files" ] && echo "$shared_files"
check "no file lies in both packages" "[ -z '$shared_files' ]"

echo "--- depends"
cli_version="$(dpkg-deb -f "$cli_deb" Version)"
window_version="$(dpkg-deb -f "$window_deb" Version)"
cli_depends="$(dpkg-deb -f "$cli_deb" Depends)"
window_depends="$(dpkg-deb -f "$window_deb" Depends)"
echo "kelvaro-cli $cli_version Depends: $cli_depends"
echo "kelvaro $window_version Depends: $window_depends"
check "both packages have one version" "[ '$cli_version' = '$window_version' ]"
check "kelvaro-cli depends on Qt Core and libc (from dpkg-shlibdeps)" \
    "echo '$cli_depends' | grep -q 'libqt6core6' && echo '$cli_depends' | grep -q 'libc6'"
check "kelvaro-cli depends on no Qt Gui, Widgets or display plugin" \
    "! echo '$cli_depends' | grep -Eq 'libqt6(gui|widgets|dbus)|qt6-qpa-plugins'"
check "kelvaro-cli recommends bash-completion, which reads its completion, and setcap" \
    "[ '$(dpkg-deb -f "$cli_deb" Recommends)' = 'bash-completion, libcap2-bin' ]"
check "kelvaro-cli's postinst gives the program CAP_NET_RAW as permitted only" \
    "dpkg-deb -I '$cli_deb' postinst | grep -q 'setcap cap_net_raw=p /usr/bin/kelvaro-cli'"
check "kelvaro depends on Qt Widgets (from dpkg-shlibdeps)" \
    "echo '$window_depends' | grep -q 'libqt6widgets6'"
check "kelvaro depends on kelvaro-cli of its own version" \
    "echo '$window_depends' | tr ',' '\n' | grep -qx ' *kelvaro-cli (= $cli_version)'"

checks_passed
