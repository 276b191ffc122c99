#!/usr/bin/env bash
# The installed packages in the lab. Each package is unpacked into a throwaway folder and laid over
# /usr in a mount namespace of this test's own (the machine's /usr stays as it is), so that the
# programs run from the very paths they are installed at and find their echo library at its fixed
# path. First kelvaro-cli alone, as on a headless host:
#   - `kelvaro-cli search` finds every lab device and `kelvaro-cli ping` gets replies;
#   - the echo test reaches a lab device through the installed echo library;
# then kelvaro over it, as its depends install it:
#   - the Exec line of the menu entry starts the window, whose start-up search reaches the lab's
#     devices, and closing the window ends it with status 0.
#
#   lab.sh --sim ... -- package_lab_test.sh KELVARO-CLI.deb KELVARO.deb APP_ID KELVARO_XCLOSE \
#                                           ECHO_PROBE MAC...
#
# ECHO_PROBE runs the window's echo test; a copy of it goes into the installed programs' folder.
# KELVARO_INSTALLED_BIN_DIR and KELVARO_INSTALLED_ECHO_LIBRARY_DIR name the folders the programs
# were built for; both lie below /usr.

set -u

here="$(cd "$(dirname "$0")" && pwd)"
cli_deb="$(readlink -f "$1")"
window_deb="$(readlink -f "$2")"
app_id="$3"
xclose="$(readlink -f "$4")"
probe="$(readlink -f "$5")"
shift 5
macs=("$@")
lab="${KELVARO_LAB_DIR:?run inside tools/lab/lab.sh}"
bindir="${KELVARO_INSTALLED_BIN_DIR:?}"
library_dir="${KELVARO_INSTALLED_ECHO_LIBRARY_DIR:?}"

# shellcheck source=../support/gate.sh
. "$here/../support/gate.sh"

# --- Outside: unpack, then go on in a private mount namespace with the packages over /usr.
if [ -z "${KELVARO_PACKAGE_ROOT:-}" ]; then
    for tool in dpkg-deb unshare mount umount Xvfb xdotool; do
        command -v "$tool" >/dev/null 2>&1 || cannot_run "needs $tool"
    done
    for deb in "$cli_deb" "$window_deb"; do
        [ -f "$deb" ] || { echo "package_lab_test.sh: no package $deb" >&2; exit 1; }
    done
    case "$bindir:$library_dir" in
        /usr/*:/usr/*) ;;
        *) cannot_run "the package installs outside /usr ($bindir, $library_dir)" ;;
    esac
    grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null ||
        cannot_run "the kernel has no overlay file system"
    root="$(mktemp -d "$lab/package.XXXXXX")" || exit 1
    dpkg-deb -x "$cli_deb" "$root/cli" || exit 1
    dpkg-deb -x "$window_deb" "$root/window" || exit 1
    mkdir -p "$root/probe$bindir"
    cp "$probe" "$root/probe$bindir/kelvaro-echo-probe" || exit 1
    KELVARO_PACKAGE_ROOT="$root" exec unshare --mount --propagation private \
        "$0" "$cli_deb" "$window_deb" "$app_id" "$xclose" "$probe" "${macs[@]}"
fi

# --- Inside the mount namespace.
root="$KELVARO_PACKAGE_ROOT"
unset KELVARO_PACKAGE_ROOT
# Read-only: the packages first, then the probe, then the machine's own /usr for everything else.
lay_over_usr() {
    local lower=""
    for package in "$@"; do lower="$lower$root/$package/usr:"; done
    mount -t overlay kelvaro-package -o "ro,lowerdir=$lower$root/probe/usr:/usr" /usr ||
        cannot_run "cannot lay the package over /usr"
}
lay_over_usr cli

# shellcheck source=../../tools/lab/xdisplay.sh
. "$here/../../tools/lab/xdisplay.sh"

readonly WINDOW_TITLE="Kelvaro v3.0"
library="$library_dir/libkelvaro_icmp.so"
export PATH="$bindir:$PATH"
device_ip="$KELVARO_LAB_DEV1_IP"
program_pid=""
# shellcheck source=../support/check.sh
. "$here/../support/check.sh"

indent() { sed 's/^/      /'; }

finish() {
    local status=$?
    [ -n "$program_pid" ] && kill -KILL "$program_pid" 2>/dev/null
    xvfb_stop
    exit "$status"
}
trap finish EXIT

check "the installed echo library is at $library" "[ -f '$library' ]"
check "no echo library lies beside the installed programs" \
    "[ ! -e '$bindir/libkelvaro_icmp.so' ]"

# --- kelvaro-cli, installed alone.
check "kelvaro-cli is installed" "[ -x '$bindir/kelvaro-cli' ]"
for program in kelvaro-cli kelvaro-devsim; do
    check "$program loads no Qt Gui or Widgets" \
        "! ldd '$bindir/$program' | grep -Eq 'libQt6(Gui|Widgets)'"
done
search="$(cd / && kelvaro-cli search --format csv --timeout 1000 2>"$lab/package-cli.log")"
search_status=$?
indent <<<"$search"
check "kelvaro-cli search succeeds (status $search_status)" "[ $search_status -eq 0 ]"
# The MAC address as hex digits alone: the list writes it with its own separators.
# shellcheck disable=SC2034  # read by the checks below
found="$(echo "$search" | tr -d ':-' | tr 'A-F' 'a-f')"
for mac in "${macs[@]}"; do
    hex="$(echo "$mac" | tr -d ':-' | tr 'A-F' 'a-f')"
    check "kelvaro-cli search finds $mac" "echo \"\$found\" | grep -q '^$hex,'"
done
ping_lines="$(cd / && kelvaro-cli ping "$device_ip" -c 2 2>>"$lab/package-cli.log")"
ping_status=$?
indent <<<"$ping_lines"
check "kelvaro-cli ping gets replies through the installed library (status $ping_status)" \
    "[ \"\$(echo \"\$ping_lines\" | grep -c '^Reply from $device_ip: ')\" -eq 2 ]"
[ -s "$lab/package-cli.log" ] && sed 's/^/      stderr: /' "$lab/package-cli.log"

# --- The echo through the installed library, by the window's echo test from /usr/bin.
echo_lines="$(kelvaro-echo-probe "$device_ip" 2)"
indent <<<"$echo_lines"
check "the echo test gets replies from $device_ip through the installed library" \
    "[ \"\$(echo \"\$echo_lines\" | grep -c '^Reply from $device_ip: ')\" -eq 2 ]"

# --- kelvaro over kelvaro-cli, as its depends install them.
# Lazily: the shell itself may hold files it opened through the first overlay.
umount --lazy /usr || cannot_run "cannot take the command-line package off /usr"
lay_over_usr window cli

# --- The menu entry's Exec line starts the window.
desktop="/usr/share/applications/$app_id.desktop"
exec_line="$(sed -n 's/^Exec=//p' "$desktop" | head -n 1)"
check "the menu entry has an Exec line ($exec_line)" "[ -n '$exec_line' ]"
# Field codes (%f, %U, ...) stand for what the menu passes; it passes nothing here.
read -r -a command <<<"${exec_line//%[a-zA-Z]/}"
check "the Exec line names the installed program" \
    "[ \"\$(command -v '${command[0]}')\" = '$bindir/kelvaro' ]"

# The command-line part searched already: the window's search is what comes after.
searches_before=()
for i in $(seq "$KELVARO_LAB_DEVICES"); do
    searches_before[i]="$(wc -l <"$lab/dev$i.searches" 2>/dev/null || echo 0)"
done
xvfb_start || exit 1
(cd / && exec "${command[@]}") 2>"$lab/package-program.log" &
program_pid=$!
if window="$(xvfb_wait_window "$WINDOW_TITLE" 30)"; then
    echo "ok:   the window \"$WINDOW_TITLE\" is mapped"
    for i in $(seq "$KELVARO_LAB_DEVICES"); do
        [ -e "$lab/dev$i.ready" ] || continue
        check "device $i received the window's Search request" \
            "[ \"\$(wc -l <'$lab/dev$i.searches')\" -gt ${searches_before[i]} ]"
    done
    "$xclose" "$window"
    for _ in $(seq 100); do
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$program_pid" 2>/dev/null; then
        check "the program ends when its window is closed" false
    else
        wait "$program_pid"
        status=$?
        program_pid=""
        check "the program exits with status 0 (got $status)" "[ $status -eq 0 ]"
    fi
else
    check "the window \"$WINDOW_TITLE\" appears" false
    cat "$lab/package-program.log" >&2
fi
xvfb_stop

checks_passed
