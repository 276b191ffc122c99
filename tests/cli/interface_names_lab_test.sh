#!/usr/bin/env bash
# Interface names are the system's text, and reach the terminal and spreadsheets: run inside
# tools/lab/lab.sh with one simulated device. The host's interface is renamed, first to a name
# with an escape sequence (shown on a terminal with its control characters replaced), then to a
# name that a spreadsheet would run as a formula (written to CSV as text).
#
#   lab.sh --sim "..." -- interface_names_lab_test.sh KELVARO_CLI
set -u
cli=$1
interface=${KELVARO_LAB_HOST_IF:?run inside tools/lab/lab.sh}
# shellcheck source=../support/check.sh
. "$(dirname "$0")/../support/check.sh"

rename() {
    ip link set dev "$interface" down && ip link set dev "$interface" name "$1" &&
        ip link set dev "$1" up && interface=$1
}

escaped=$'kv\e[7mx'
rename "$escaped" || { echo "cannot rename $interface" >&2; exit 1; }
# On a pseudo-terminal, as a person at a shell sees it, wide enough for every column.
shown=$(script -qec "stty cols 200; $(printf '%q ' "$cli" search --quiet --timeout 1500)" /dev/null)
case $shown in
    *$'\e'*) fail "an escape sequence reached the terminal: $(printf '%q' "$shown")" ;;
esac
case $shown in
    *MAC*NOTES$'\r\n'02-00-5E-00-00-01*) ;;
    *) fail "the table did not reach the terminal line by line: $(printf '%q' "$shown")" ;;
esac
case $shown in
    *'kv?[7mx'*) ;;
    *) fail "the interface is not shown cleaned: $(printf '%q' "$shown")" ;;
esac
# ... and the table keeps its line breaks: the header, then the device on a line of its own
# (the terminal ends each line in CR LF).
mapfile -t lines <<< "${shown//$'\r'/}"
[ "${#lines[@]}" -eq 2 ] || fail "the table is not two lines: $(printf '%q' "$shown")"
case ${lines[0]} in
    MAC*NOTES) ;;
    *) fail "the header is not a line of its own: $(printf '%q' "${lines[0]}")" ;;
esac
case ${lines[1]:-} in
    02-00-5E-00-00-01*'kv?[7mx'*) ;;
    *) fail "the device is not a line of its own: $(printf '%q' "${lines[1]:-}")" ;;
esac
shown=$(script -qec "$(printf '%q ' "$cli" search --quiet --timeout 1500 --format csv --fields mac,interface)" /dev/null)
[ "$shown" = $'mac,interface\r\r\n02-00-5E-00-00-01,kv?[7mx\r\r' ] ||
    fail "the CSV on a terminal is not one row a line: $(printf '%q' "$shown")"

rename '=1+2' || { echo "cannot rename the interface again" >&2; exit 1; }
csv=$("$cli" search --timeout 1500 --format csv --fields mac,interface --no-header)
case $csv in
    *",'=1+2"$'\r') ;;
    *) fail "the interface is not kept as text in CSV: $(printf '%q' "$csv")" ;;
esac
checks_passed
