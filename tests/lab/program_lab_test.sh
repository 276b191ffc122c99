#!/usr/bin/env bash
# The real program in the lab, on its own Xvfb: the start-up search reaches every simulated
# device and the window lists each of them; then "Записать" sends a Config request, and closing
# the window ends the program with status 0.
#
#   lab.sh --sim "<device 1>" --sim "<device 2>" ... -- program_lab_test.sh KELVARO KELVARO_XCLOSE MAC1
#   lab.sh ... -- program_lab_test.sh --every-row KELVARO KELVARO_XCLOSE
#
# MAC1 is device 1's MAC address; device 1 must answer first (the others answer late): the
# window opens on it, and "Записать" writes to it alone. With --every-row each row of the list
# is selected in turn and written: every device, on whichever segment, takes one request.
# Places in the window come from its form and from the screen, never from numbers written here.

set -u
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=../../tools/lab/xdisplay.sh
. "$here/../../tools/lab/xdisplay.sh"
form="$here/../../ui/TMainWindow.ui"
geometry="$here/../../tools/lab/window_geometry.py"

every_row=false
if [ "${1:-}" = "--every-row" ]; then
    every_row=true
    shift
fi
program="$1"
xclose="$2"
mac_hex="$(echo "${3:-}" | tr -d ':-' | tr 'A-F' 'a-f')"
lab="${KELVARO_LAB_DIR:?run inside tools/lab/lab.sh}"
program_pid=""

readonly WINDOW_TITLE="Kelvaro v3.0"

# shellcheck source=../support/check.sh
. "$here/../support/check.sh"
# shellcheck source=../support/gate.sh
. "$here/../support/gate.sh"

finish() {
    local status=$?
    [ -n "$program_pid" ] && kill -KILL "$program_pid" 2>/dev/null
    xvfb_stop
    exit "$status"
}
trap finish EXIT

if ! command -v xdotool >/dev/null 2>&1 || ! command -v Xvfb >/dev/null 2>&1; then
    cannot_run "needs Xvfb and xdotool (packages xvfb, xdotool)"
fi
xvfb_start || exit 1

# The program journals its writes: into the lab's folder, never into the real home.
journal="$lab/state/kelvaro/journal.jsonl"
XDG_STATE_HOME="$lab/state" "$program" 2>"$lab/program.log" &
program_pid=$!

if ! window="$(xvfb_wait_window "$WINDOW_TITLE" 30 "$program_pid")"; then
    echo "FAIL: no window \"$WINDOW_TITLE\" appeared" >&2
    cat "$lab/program.log" >&2
    exit 1
fi
echo "ok:   window \"$WINDOW_TITLE\" is mapped"

devices=()
for i in $(seq "$KELVARO_LAB_DEVICES"); do
    [ -e "$lab/dev$i.ready" ] && devices+=("$i")
done
for i in "${devices[@]}"; do
    check "device $i received the start-up Search request" "[ -s '$lab/dev$i.searches' ]"
done

# Polls `condition` (a shell test) every 0.1 s for up to $1 seconds.
wait_for() {
    local seconds="$1"
    shift
    for _ in $(seq $((seconds * 10))); do
        eval "$1" && return 0
        sleep 0.1
    done
    return 1
}

# The window's place on the screen, and whether it has the size of its form.
read -r window_x window_y window_w window_h < <(xdotool getwindowgeometry --shell "$window" |
    awk -F= '/^X=/{x=$2}/^Y=/{y=$2}/^WIDTH=/{w=$2}/^HEIGHT=/{h=$2}END{print x, y, w, h}')
check "the window has its form's size ($("$geometry" size "$form"))" \
    "[ '$window_w $window_h' = '$("$geometry" size "$form")' ]"
read -r save_x save_y < <("$geometry" centre "$form" Button6)
read -r list_x list_y list_w list_h < <("$geometry" rect "$form" List)
# The lines of the list, as screen rows.
list_rows() {
    "$geometry" rows "$XVFB_DIR/Xvfb_screen0" $((window_x + list_x)) $((window_y + list_y)) \
        "$list_w" "$list_h"
}

# The window is painted once its list shows a line per device.
rows=()
listed() {
    mapfile -t rows < <(list_rows)
    [ "${#rows[@]}" -eq "${#devices[@]}" ]
}
wait_for 30 listed
check "the window lists ${#devices[@]} devices (shows ${#rows[@]} lines)" \
    "[ ${#rows[@]} -eq ${#devices[@]} ]"

recorded() { cat "$lab"/dev*.rec 2>/dev/null | wc -l; }
passed_over() { grep -c "for another device passed over" "$lab/dev$1.log" 2>/dev/null; }
config_header_hex="$(printf 'Dravomek20Lux-2-Config' | od -An -v -tx1 | tr -d ' \n')00"

if [ "$every_row" = false ]; then
    xdotool mousemove --window "$window" "$save_x" "$save_y" click 1
    wait_for 10 "[ -s '$lab/dev1.rec' ]"
    request="$(head -n 1 "$lab/dev1.rec" 2>/dev/null)"
    check "device 1 recorded one Config request of 128 bytes" \
        "[ \$(wc -l <'$lab/dev1.rec' 2>/dev/null || echo 0) -eq 1 ] && [ \${#request} -eq 256 ]"
    check "the request carries the Config header" "[ '${request:0:46}' = '$config_header_hex' ]"
    check "the request carries device 1's MAC ($mac_hex)" "[ '${request:52:12}' = '$mac_hex' ]"
    mac_journal="$(echo "${3:-}" | tr 'a-f:' 'A-F-')"
    wait_for 10 "grep -q '\"outcome\":\"written\"' '$journal' 2>/dev/null"
    check "the write to $mac_journal is journalled, then its outcome" \
        "[ \$(wc -l <'$journal') -eq 2 ] && head -n 1 '$journal' | grep -q '\"mac\":\"$mac_journal\"' && tail -n 1 '$journal' | grep -q '\"outcome\":\"written\"'"
    # The same broadcast reached the other devices; each says when it has passed it over.
    for i in "${devices[@]}"; do
        [ "$i" -eq 1 ] && continue
        wait_for 10 "[ \"\$(passed_over $i)\" -ge 1 ]"
        check "device $i passed the request over and took none" \
            "[ \"\$(passed_over $i)\" -ge 1 ] && [ ! -s '$lab/dev$i.rec' ]"
    done
else
    # Each row in turn: select it, write, and wait for the request to be taken.
    for row in $(seq "${#rows[@]}"); do
        xdotool mousemove --window "$window" $((list_x + list_w / 3)) $((rows[row - 1] - window_y)) \
            click 1
        xdotool mousemove --window "$window" "$save_x" "$save_y" click 1
        wait_for 10 "[ \$(recorded) -ge $row ]"
        check "row $row: a device took the write" "[ \$(recorded) -eq $row ]"
    done
    for i in "${devices[@]}"; do
        segment_var="KELVARO_LAB_DEV${i}_SEGMENT"
        ip_var="KELVARO_LAB_DEV${i}_IP"
        request="$(head -n 1 "$lab/dev$i.rec" 2>/dev/null)"
        check "device $i (segment ${!segment_var:-1}, ${!ip_var:-}) took one request" \
            "[ \$(wc -l <'$lab/dev$i.rec' 2>/dev/null || echo 0) -eq 1 ] && [ '${request:0:46}' = '$config_header_hex' ]"
    done
fi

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
    [ "$status" -eq 0 ] || cat "$lab/program.log" >&2
fi

checks_passed
