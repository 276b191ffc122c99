#!/usr/bin/env bash
# The installed package in the lab. The package is unpacked into a throwaway folder and laid over
# /usr in a mount namespace of this test's own (the machine's /usr stays as it is), so that the
# programs run from the very paths they are installed at and find their echo library at its fixed
# path. It shows that:
#   - the Exec line of the menu entry starts the window, whose start-up search reaches the lab's
#     devices, and that closing the window ends it with status 0;
#   - the echo test reaches a lab device through the installed echo library;
#   - with --cli: `kelvaro-cli search` finds every lab device and `kelvaro-cli ping` gets replies.
#
#   lab.sh --sim ... -- package_lab_test.sh [--cli] KELVARO.deb APP_ID KELVARO_XCLOSE ECHO_PROBE MAC...
#
# ECHO_PROBE runs the window's echo test; a copy of it goes into the installed programs' folder.
# KELVARO_INSTALLED_BIN_DIR and KELVARO_INSTALLED_ECHO_LIBRARY_DIR name the folders the programs
# were built for; both lie below /usr.

set -u

cli=false
if [ "${1:-}" = "--cli" ]; then
    cli=true
    shift
fi
here="$(cd "$(dirname "$0")" && pwd)"
deb="$(readlink -f "$1")"
app_id="$2"
xclose="$(readlink -f "$3")"
probe="$(readlink -f "$4")"
shift 4
macs=("$@")
lab="${KELVARO_LAB_DIR:?run inside tools/lab/lab.sh}"
bindir="${KELVARO_INSTALLED_BIN_DIR:?}"
library_dir="${KELVARO_INSTALLED_ECHO_LIBRARY_DIR:?}"

cannot_run() {
    echo "package_lab_test.sh: $*" >&2
    [ "${CI:-}" = "true" ] && exit 1
    exit 77
}

# --- Outside: unpack, then go on in a private mount namespace with the package over /usr.
if [ -z "${KELVARO_PACKAGE_ROOT:-}" ]; then
    for tool in dpkg-deb unshare mount Xvfb xdotool; do
        command -v "$tool" >/dev/null 2>&1 || cannot_run "needs $tool"
    done
    [ -f "$deb" ] || { echo "package_lab_test.sh: no package $deb" >&2; exit 1; }
    case "$bindir:$library_dir" in
        /usr/*:/usr/*) ;;
        *) cannot_run "the package installs outside /usr ($bindir, $library_dir)" ;;
    esac
    grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null ||
        cannot_run "the kernel has no overlay file system"
    root="$(mktemp -d "$lab/package.XXXXXX")" || exit 1
    dpkg-deb -x "$deb" "$root/package" || exit 1
    mkdir -p "$root/probe$bindir"
    cp "$probe" "$root/probe$bindir/kelvaro-echo-probe" || exit 1
    KELVARO_PACKAGE_ROOT="$root" exec unshare --mount --propagation private \
        "$0" $([ "$cli" = true ] && echo --cli) "$deb" "$app_id" "$xclose" "$probe" "${macs[@]}"
fi

# --- Inside the mount namespace.
root="$KELVARO_PACKAGE_ROOT"
unset KELVARO_PACKAGE_ROOT
# Read-only: the package first, then the probe, then the machine's own /usr for everything else.
mount -t overlay kelvaro-package -o "ro,lowerdir=$root/package/usr:$root/probe/usr:/usr" /usr ||
    cannot_run "cannot lay the package over /usr"

# shellcheck source=../../tools/lab/xdisplay.sh
. "$here/../../tools/lab/xdisplay.sh"

readonly WINDOW_TITLE="Kelvaro v3.0"
library="$library_dir/libkelvaro_icmp.so"
export PATH="$bindir:$PATH"
device_ip="$KELVARO_LAB_DEV1_IP"
program_pid=""
failures=0

check() {
    if eval "$2"; then
        echo "ok:   $1"
    else
        echo "FAIL: $1"
        failures=$((failures + 1))
    fi
}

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

# --- The menu entry's Exec line starts the window.
desktop="/usr/share/applications/$app_id.desktop"
exec_line="$(sed -n 's/^Exec=//p' "$desktop" | head -n 1)"
check "the menu entry has an Exec line ($exec_line)" "[ -n '$exec_line' ]"
# Field codes (%f, %U, ...) stand for what the menu passes; it passes nothing here.
read -r -a command <<<"$(echo "$exec_line" | sed 's/%[a-zA-Z]//g')"
check "the Exec line names the installed program" \
    "[ \"\$(command -v '${command[0]}')\" = '$bindir/kelvaro' ]"

xvfb_start || exit 1
(cd / && exec "${command[@]}") 2>"$lab/package-program.log" &
program_pid=$!
if window="$(xvfb_wait_window "$WINDOW_TITLE" 30)"; then
    echo "ok:   the window \"$WINDOW_TITLE\" is mapped"
    for i in $(seq "$KELVARO_LAB_DEVICES"); do
        [ -e "$lab/dev$i.ready" ] || continue
        check "device $i received the window's Search request" "[ -s '$lab/dev$i.searches' ]"
    done
    "$xclose" "$window"
    for tries in $(seq 100); do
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

# --- The echo through the installed library, by the window's echo test from /usr/bin.
echo_lines="$(kelvaro-echo-probe "$device_ip" 2)"
echo "$echo_lines" | sed 's/^/      /'
check "the echo test gets replies from $device_ip through the installed library" \
    "[ \"\$(echo \"\$echo_lines\" | grep -c '^Reply from $device_ip: ')\" -eq 2 ]"

# --- kelvaro-cli, installed.
if [ "$cli" = true ]; then
    check "kelvaro-cli is installed" "[ -x '$bindir/kelvaro-cli' ]"
    search="$(cd / && kelvaro-cli search --format csv --timeout 1000 2>"$lab/package-cli.log")"
    search_status=$?
    echo "$search" | sed 's/^/      /'
    check "kelvaro-cli search succeeds (status $search_status)" "[ $search_status -eq 0 ]"
    # The MAC address as hex digits alone: the list writes it with its own separators.
    found="$(echo "$search" | tr -d ':-' | tr 'A-F' 'a-f')"
    for mac in "${macs[@]}"; do
        hex="$(echo "$mac" | tr -d ':-' | tr 'A-F' 'a-f')"
        check "kelvaro-cli search finds $mac" "echo \"\$found\" | grep -q '^$hex,'"
    done
    ping_lines="$(cd / && kelvaro-cli ping "$device_ip" -c 2 2>>"$lab/package-cli.log")"
    ping_status=$?
    echo "$ping_lines" | sed 's/^/      /'
    check "kelvaro-cli ping gets replies through the installed library (status $ping_status)" \
        "[ \"\$(echo \"\$ping_lines\" | grep -c '^Reply from $device_ip: ')\" -eq 2 ]"
    [ -s "$lab/package-cli.log" ] && sed 's/^/      stderr: /' "$lab/package-cli.log"
fi

[ "$failures" -eq 0 ]
