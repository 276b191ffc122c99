#!/usr/bin/env bash
# The window program's command line in the lab: --help and --version print and end with 0,
# with a display to open and without one, and any other argument ends with a usage line and 2;
# none of them sends a datagram or needs a display. A search by kelvaro-cli afterwards shows
# that the device would have seen one.
#
#   lab.sh --sim "<device 1>" -- program_arguments_lab_test.sh KELVARO KELVARO_CLI

set -u
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=../../tools/lab/xdisplay.sh
. "$here/../../tools/lab/xdisplay.sh"
# shellcheck source=../support/check.sh
. "$here/../support/check.sh"
# shellcheck source=../support/gate.sh
. "$here/../support/gate.sh"

program="$1"
cli="$2"
lab="${KELVARO_LAB_DIR:?run inside tools/lab/lab.sh}"
searches="$lab/dev1.searches"

finish() {
    local status=$?
    xvfb_stop
    exit "$status"
}
trap finish EXIT

command -v Xvfb >/dev/null 2>&1 || cannot_run "needs Xvfb (package xvfb)"
xvfb_start || exit 1
version="$(sed -n 's/^project(Kelvaro VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")"

# Runs the program with `display` ("x": the Xvfb; "none": no display of any kind) and the
# arguments; sets status, out and err.
run() {
    local display="$1"
    shift
    if [ "$display" = x ]; then
        XDG_STATE_HOME="$lab/state" "$program" "$@" >"$lab/out" 2>"$lab/err"
    else
        env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_STATE_HOME="$lab/state" \
            "$program" "$@" >"$lab/out" 2>"$lab/err"
    fi
    status=$?
    # shellcheck disable=SC2034  # read by the checks' conditions
    out="$(cat "$lab/out")"
    # shellcheck disable=SC2034

    err="$(cat "$lab/err")"
}

for display in x none; do
    for option in --help -h; do
        run "$display" "$option"
        check "$option ($display display) ends with 0" "[ $status -eq 0 ]"
        check "$option ($display display) prints the usage and the options" \
            "[[ \"\$out\" == 'usage: kelvaro [--help | --version]'* && \"\$out\" == *--version* ]]"
        check "$option ($display display) says nothing on stderr" "[ -z \"\$err\" ]"
    done
    for option in --version -V; do
        run "$display" "$option"
        check "$option ($display display) prints 'kelvaro $version' and ends with 0" \
            "[ $status -eq 0 ] && [ \"\$out\" = 'kelvaro $version' ] && [ -z \"\$err\" ]"
    done
    for words in "--bogus" "-platform offscreen" "--help extra" "search"; do
        # shellcheck disable=SC2086  # the words are meant to split
        run "$display" $words
        check "'$words' ($display display) is refused with 2 and a usage line on stderr" \
            "[ $status -eq 2 ] && [ -z \"\$out\" ] && [[ \"\$err\" == *'usage: kelvaro [--help | --version]'* ]]"
    done
done

check "the device received no Search request" "[ ! -s '$searches' ]"

# The control: a search does reach the device and is counted there.
XDG_CACHE_HOME="$lab/cache" "$cli" search >/dev/null 2>&1
for _ in $(seq 100); do
    [ -s "$searches" ] && break
    sleep 0.1
done
check "a search by kelvaro-cli reaches the device (the count above could see one)" \
    "[ \$(wc -l <'$searches') -eq 1 ]"

checks_passed
