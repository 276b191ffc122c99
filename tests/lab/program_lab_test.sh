#!/usr/bin/env bash
# The real program in the lab, on its own Xvfb: the start-up search reaches every simulated
# device, the window opens on the first device found, "Записать" sends that device a Config
# request, and closing the window ends the program with status 0.
#
#   lab.sh --sim "<device 1>" --sim "<device 2>" ... -- program_lab_test.sh KELVARO KELVARO_XCLOSE MAC1
#
# MAC1 is device 1's MAC address; device 1 must answer first (the others answer late).

set -u
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=xdisplay.sh
. "$here/xdisplay.sh"

readonly WINDOW_TITLE="Kelvaro v3.0"
# Button6 ("Записать") in window coordinates: its form geometry (304,282 105x25) inside GroupBox3,
# the Work page, PageControl1 and GroupBox2, as measured on a screenshot of the window.
readonly SAVE_BUTTON_X=655
readonly SAVE_BUTTON_Y=318

program="$1"
xclose="$2"
mac_hex="$(echo "$3" | tr -d ':-' | tr 'A-F' 'a-f')"
lab="${KELVARO_LAB_DIR:?run inside tests/lab/lab.sh}"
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

if ! command -v xdotool >/dev/null 2>&1 || ! command -v Xvfb >/dev/null 2>&1; then
    echo "program_lab_test.sh: needs Xvfb and xdotool (packages xvfb, xdotool)" >&2
    [ "${CI:-}" = "true" ] && exit 1
    exit 77
fi
xvfb_start || exit 1

"$program" 2>"$lab/program.log" &
program_pid=$!

if ! window="$(xvfb_wait_window "$WINDOW_TITLE" 30)"; then
    echo "FAIL: no window \"$WINDOW_TITLE\" appeared" >&2
    cat "$lab/program.log" >&2
    exit 1
fi
echo "ok:   window \"$WINDOW_TITLE\" is mapped"

for i in $(seq "$KELVARO_LAB_DEVICES"); do
    [ -e "$lab/dev$i.ready" ] || continue
    check "device $i received the start-up Search request" "[ -s '$lab/dev$i.searches' ]"
done

sleep 0.5  # let the first paint settle before clicking
xdotool mousemove --window "$window" "$SAVE_BUTTON_X" "$SAVE_BUTTON_Y" click 1
for tries in $(seq 50); do
    [ -s "$lab/dev1.rec" ] && break
    sleep 0.1
done
request="$(head -n 1 "$lab/dev1.rec" 2>/dev/null)"
config_header_hex="$(printf 'Dravomek20Lux-2-Config' | od -An -v -tx1 | tr -d ' \n')00"
check "device 1 recorded one Config request of 128 bytes" \
    "[ \$(wc -l <'$lab/dev1.rec' 2>/dev/null || echo 0) -eq 1 ] && [ \${#request} -eq 256 ]"
check "the request carries the Config header" "[ '${request:0:46}' = '$config_header_hex' ]"
check "the request carries device 1's MAC ($mac_hex)" "[ '${request:52:12}' = '$mac_hex' ]"
sleep 0.5  # the same broadcast reached the other devices; they must have ignored it
for i in $(seq 2 "$KELVARO_LAB_DEVICES"); do
    [ -e "$lab/dev$i.ready" ] || continue
    check "device $i took no request" "[ ! -s '$lab/dev$i.rec' ]"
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

[ "$failures" -eq 0 ]
