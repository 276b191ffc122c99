#!/usr/bin/env bash
# Measures the real program in the lab with three simulated devices: the time from the start of
# the process to its window being mapped, and the peak resident memory. Reports; asserts nothing.
#
#   scripts/benchmark.sh BUILD_DIR [RUNS]
#
# The start includes the start-up search, which listens until the calendar second changes, so
# the time spreads over about a second; both the spread and the part before the search matter.

set -u
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"

if [ "${1:-}" = "--inside" ]; then
    build="$2" runs="$3"
    # shellcheck source=../tests/lab/xdisplay.sh
    . "$root/tests/lab/xdisplay.sh"
    xvfb_start || exit 1
    trap xvfb_stop EXIT
    results="$KELVARO_LAB_DIR/results"
    for run in $(seq "$runs"); do
        started=$(date +%s%N)
        /usr/bin/time -f "%M" -o "$KELVARO_LAB_DIR/rss" "$build/bin/kelvaro" 2>/dev/null &
        program=$!
        window="$(xvfb_wait_window "Kelvaro v3.0" 30)" || { echo "no window" >&2; exit 1; }
        shown=$(date +%s%N)
        sleep 0.3
        "$build/bin/kelvaro-xclose" "$window"
        wait "$program"
        echo "$(((shown - started) / 1000000)) $(cat "$KELVARO_LAB_DIR/rss")" >>"$results"
    done
    sort -n "$results" | awk '
        { ms[NR] = $1; if ($2 > rss) rss = $2 }
        END {
            printf "runs: %d\n", NR
            printf "start to window shown (ms): min %d, median %d, max %d\n", ms[1], ms[int((NR + 1) / 2)], ms[NR]
            printf "peak resident memory (KiB): %d\n", rss
        }'
    exit 0
fi

[ $# -ge 1 ] || { sed -n '2,/^$/s/^# \{0,1\}//p' "$0" >&2; exit 2; }
build="$(cd "$1" && pwd)" || exit 2
runs="${2:-5}"
"$root/tests/lab/lab.sh" --devsim "$build/bin/kelvaro-devsim" \
    --sim "--mac 00:1A:2B:3C:4D:5E --version 3.7" \
    --sim "--mac 00:1A:2B:3C:4D:6F --version 12.10 --capabilities 0x3F --saved-flags 0x27" \
    --sim "--mac 0A:00:00:00:00:FF --version 1.0 --capabilities 0xC1 --capabilities-ext 0x01" \
    -- "$0" --inside "$build" "$runs"
