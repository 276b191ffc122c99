# shellcheck shell=bash
# Sourced by scripts that show the real window on a virtual display: an Xvfb of their own, the
# wait for a mapped window, and a screenshot from Xvfb's framebuffer file (no grabbing tool).
#
#   xvfb_start           starts Xvfb on a free display number; sets DISPLAY, XVFB_PID, XVFB_DIR
#   xvfb_wait_window T S [PID]  prints the id of the visible window titled T, waiting up to S
#                        seconds, and no longer than process PID runs
#   xvfb_screenshot F    writes the screen as PNG to F (netpbm)
#   xvfb_stop            ends the Xvfb started here

XVFB_PID=""
XVFB_DIR=""

xvfb_start() {
    command -v Xvfb >/dev/null 2>&1 || { echo "Xvfb is missing (package xvfb)" >&2; return 1; }
    XVFB_DIR="$(mktemp -d "${TMPDIR:-/tmp}/kelvaro-xvfb.XXXXXX")" || return 1
    # -displayfd picks a free display number and reports it once the server accepts clients;
    # -fbdir keeps the screen in an XWD file, which is the screenshot.
    Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp -fbdir "$XVFB_DIR" \
        9>"$XVFB_DIR/display" >"$XVFB_DIR/xvfb.log" 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 100); do
        [ -s "$XVFB_DIR/display" ] && break
        kill -0 "$XVFB_PID" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -s "$XVFB_DIR/display" ]; then
        echo "Xvfb did not start:" >&2
        cat "$XVFB_DIR/xvfb.log" >&2
        return 1
    fi
    DISPLAY=":$(tr -d '\n' <"$XVFB_DIR/display")"
    export DISPLAY
}

xvfb_wait_window() {
    local title="$1" seconds="$2" pid="${3:-}" window
    for _ in $(seq $((seconds * 10))); do
        # A program that has ended (a crash, a sanitizer report) will map no window.
        [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && return 1
        window="$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1)"
        if [ -n "$window" ]; then
            echo "$window"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

xvfb_screenshot() {
    xwdtopnm <"$XVFB_DIR/Xvfb_screen0" 2>/dev/null | pnmtopng >"$1"
}

xvfb_stop() {
    if [ -n "$XVFB_PID" ]; then
        kill "$XVFB_PID" 2>/dev/null
        wait "$XVFB_PID" 2>/dev/null
    fi
    [ -n "$XVFB_DIR" ] && rm -rf "$XVFB_DIR"
    XVFB_PID=""
    XVFB_DIR=""
}
