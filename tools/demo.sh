#!/usr/bin/env bash
# The real window with three simulated devices in a throwaway lab network; nothing leaves the
# machine. Builds nothing: give it a build folder that holds bin/kelvaro and bin/kelvaro-devsim.
#
#   tools/demo.sh BUILD_DIR
#
# With a display that the lab can reach (a local X server's socket file), the window opens there
# and the demo ends when it is closed. Without one the program runs on an Xvfb of its own; the
# window is saved to BUILD_DIR/demo.png (and, with the second and third device selected, to
# demo-2.png and demo-3.png), then closed.
#
# Needs root (network namespaces); headless it also needs xvfb, xdotool and netpbm.

set -u
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"

readonly WINDOW_TITLE="Kelvaro v3.0"
readonly DEVICES=3

usage() {
    sed -n '2,/^$/s/^# \{0,1\}//p' "$0" >&2
    exit 2
}

# Inside the lab's host namespace: show the window, or photograph it.
run_inside() {
    local build="$1" bin="$1/bin"
    if [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null 2>&1 &&
        xdpyinfo >/dev/null 2>&1; then
        echo "demo: the window opens on $DISPLAY; close it to end the demo"
        "$bin/kelvaro"
        return $?
    fi
    [ -n "${DISPLAY:-}" ] &&
        echo "demo: $DISPLAY cannot be reached from the lab network; using Xvfb instead"

    local tool
    for tool in Xvfb xdotool xwdtopnm pnmtopng; do
        command -v "$tool" >/dev/null 2>&1 ||
            { echo "demo: $tool is missing (packages xvfb, xdotool, netpbm)" >&2; return 1; }
    done
    [ -x "$bin/kelvaro-xclose" ] || { echo "demo: $bin/kelvaro-xclose is missing" >&2; return 1; }
    # shellcheck source=lab/xdisplay.sh
    . "$root/tools/lab/xdisplay.sh"
    xvfb_start || return 1
    "$bin/kelvaro" 2>"$KELVARO_LAB_DIR/kelvaro.log" &
    local program=$! window status
    if ! window="$(xvfb_wait_window "$WINDOW_TITLE" 30)"; then
        echo "demo: the window did not appear" >&2
        cat "$KELVARO_LAB_DIR/kelvaro.log" >&2
        kill -KILL "$program" 2>/dev/null
        xvfb_stop
        return 1
    fi
    # The pointer goes to the screen's far corner, out of the picture.
    local corner_x corner_y
    read -r corner_x corner_y < <(xdotool getdisplaygeometry)
    corner_x=$((corner_x - 1)) corner_y=$((corner_y - 1))
    xdotool mousemove "$corner_x" "$corner_y"
    # Where the list is, from the window's form and its place on the screen; its lines, from
    # the screen once the window has painted them.
    local geometry="$root/tools/lab/window_geometry.py" form="$root/ui/TMainWindow.ui"
    local window_x window_y list_x list_y list_w list_h rows=()
    read -r window_x window_y < <(xdotool getwindowgeometry --shell "$window" |
        awk -F= '/^X=/{x=$2}/^Y=/{y=$2}END{print x, y}')
    read -r list_x list_y list_w list_h < <("$geometry" rect "$form" List)
    for _ in $(seq 300); do
        mapfile -t rows < <("$geometry" rows "$XVFB_DIR/Xvfb_screen0" $((window_x + list_x)) \
            $((window_y + list_y)) "$list_w" "$list_h")
        [ "${#rows[@]}" -ge "$DEVICES" ] && break
        sleep 0.1
    done
    xvfb_screenshot "$build/demo.png"
    echo "demo: the window with the first device: $build/demo.png"
    local row before="$KELVARO_LAB_DIR/screen.before"
    for row in 2 3; do
        [ "${#rows[@]}" -ge "$row" ] || { echo "demo: the list shows no row $row" >&2; break; }
        cp "$XVFB_DIR/Xvfb_screen0" "$before"
        xdotool mousemove --window "$window" $((list_x + list_w / 3)) \
            $((rows[row - 1] - window_y)) click 1
        xdotool mousemove "$corner_x" "$corner_y"
        # The Work page shows the device once the screen has changed.
        for _ in $(seq 100); do
            cmp -s "$before" "$XVFB_DIR/Xvfb_screen0" || break
            sleep 0.05
        done
        xvfb_screenshot "$build/demo-$row.png"
        echo "demo: device $row selected: $build/demo-$row.png"
    done
    "$bin/kelvaro-xclose" "$window"
    wait "$program"
    status=$?
    xvfb_stop
    echo "demo: the program ended with status $status"
    return "$status"
}

if [ "${1:-}" = "--inside" ]; then
    [ $# -eq 2 ] || usage
    run_inside "$2"
    exit $?
fi

[ $# -eq 1 ] || usage
build="$(cd "$1" 2>/dev/null && pwd)" || { echo "demo: no folder $1" >&2; exit 2; }
for program in kelvaro kelvaro-devsim; do
    [ -x "$build/bin/$program" ] || { echo "demo: $build/bin/$program is missing: build first" >&2; exit 2; }
done

# Device 1: a plain device. Device 2: write-protected, with every optional parameter.
# Device 3: reports parameters the program does not know. Each reports its lab address as the
# address in use, so that the Test page would reach it too.
"$root/tools/lab/lab.sh" --devsim "$build/bin/kelvaro-devsim" \
    --sim "--mac 00:1A:2B:3C:4D:5E --version 3.7 --capabilities 0x00
           --current-ip 198.18.0.11 --current-mask 255.255.255.0 --current-gateway 198.18.0.1
           --saved-ip 198.18.0.11 --saved-mask 255.255.255.0 --saved-gateway 198.18.0.1" \
    --sim "--mac 00:1A:2B:3C:4D:6F --version 12.10 --capabilities 0x3F --saved-flags 0x27
           --current-flags 0x05 --saved-source 0x02 --current-source 0x01
           --current-ip 198.18.0.12 --current-mask 255.255.255.0 --current-gateway 198.18.0.1
           --saved-ip 198.18.0.42 --saved-mask 255.255.254.0 --saved-gateway 198.18.0.254
           --delay-ms 30" \
    --sim "--mac 0A:00:00:00:00:FF --version 1.0 --capabilities 0xC1 --capabilities-ext 0x01
           --current-ip 198.18.0.13 --current-mask 255.255.255.0 --current-gateway 198.18.0.1
           --saved-ip 198.18.0.13 --saved-mask 255.255.255.0 --saved-gateway 198.18.0.1
           --delay-ms 60" \
    -- "$here/demo.sh" --inside "$build"
status=$?
[ "$status" -eq 77 ] && echo "demo: the lab network needs root: run 'sudo make demo'" >&2
exit "$status"
