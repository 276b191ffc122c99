#!/usr/bin/env bash
# kelvaro-cli on terminals of 80 and 200 columns, as a person sees it: run inside tools/lab/lab.sh
# with simulated devices. Each command runs on a pseudo-terminal of that width; no line may be
# wider than the terminal, no address may be split, and a cut is marked. In a pipe the same
# commands keep their full layout. With KELVARO_WIDTH_CAPTURE set, the screens are kept there.
#
#   lab.sh --sim "--mac 02:00:5E:00:00:01" ... (four devices) -- width_lab_test.sh KELVARO_CLI
set -u
cli=$1
: "${KELVARO_LAB_DEVICES:?run inside tools/lab/lab.sh}"
# shellcheck source=../support/check.sh
. "$(dirname "$0")/../support/check.sh"
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache

# The screen of one command on a terminal `columns` wide, without the terminal's CRs.
on_terminal() {
    local columns=$1
    shift
    # What stays on each line: the text after its last carriage return, a line redrawn in place
    # (the progress) as the terminal shows it at the end.
    script -qec "stty cols $columns rows 60; $(printf '%q ' "$@")" /dev/null |
        sed -e 's/\x1b\[K//g' -e 's/\r$//' -e 's/.*\r//'
}

address='^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+(/[0-9]+)?[,;]?$'
# The part after the arrow of a change that keeps the first three numbers, or a version.
tail_part='^\.[0-9]+(/[0-9]+)?[,;]?$'
version='^[0-9]+\.[0-9]+$'
# Every line fits, every word that starts like an address is one whole address.
check_screen() {
    local name=$1 columns=$2 screen=$3 line word
    [ -n "$screen" ] || fail "$name at $columns columns printed nothing"
    while IFS= read -r line; do
        [ "${#line}" -le "$columns" ] ||
            fail "$name at $columns columns: a line of ${#line}: '$line'"
        for word in $line; do
            case $word in
                .[0-9]*)
                    [[ $word =~ $tail_part ]] ||
                        fail "$name at $columns columns: '$word' is a split value in '$line'"
                    ;;
                [0-9]*.*)
                    [[ $word =~ $address || $word =~ $version ]] ||
                        fail "$name at $columns columns: '$word' is a split value in '$line'"
                    ;;
            esac
        done
    done <<<"$screen"
    if [ -n "${KELVARO_WIDTH_CAPTURE:-}" ]; then
        mkdir -p "$KELVARO_WIDTH_CAPTURE"
        printf '%s\n' "$screen" >"$KELVARO_WIDTH_CAPTURE/$name-$columns.txt"
    fi
}

# A plan that moves every device to .200 and up, from the CSV that search writes in a pipe.
"$cli" search --quiet --timeout 1500 --format csv \
    --fields mac,after_reboot_ip,after_reboot_mask,after_reboot_gateway >"$work/found.csv" ||
    fail "search in a pipe failed"
awk -F, 'NR == 1 { print "mac,ip,mask,gateway"; next }
         { split($2, q, "."); printf "%s,%s.%s.%s.%d,/24,%s\n", $1, q[1], q[2], q[3], 199 + NR, $4 }' \
    "$work/found.csv" | tr -d '\r' >"$work/plan.csv"
[ "$(wc -l <"$work/plan.csv")" -eq $((KELVARO_LAB_DEVICES + 1)) ] ||
    fail "the plan does not have a row per device: $(cat "$work/plan.csv")"

# In a pipe the search table keeps every column it always had, and no mark of a cut.
piped=$("$cli" search --quiet --timeout 1500)
case $piped in
    MAC*FIRMWARE*INTERFACE*IP*GATEWAY*NEXT\ IP*NEXT\ GATEWAY*WP*) ;;
    *) fail "the piped search table lost its columns: $piped" ;;
esac
case $piped in *MODES* | *…*) fail "the piped search table changed: $piped" ;; esac

for columns in 80 200; do
    check_screen search "$columns" "$(on_terminal "$columns" "$cli" search --timeout 1500)"
    check_screen apply-dry-run "$columns" \
        "$(on_terminal "$columns" "$cli" apply "$work/plan.csv" --dry-run --timeout 1500 2>&1)"
done
check_screen apply 80 "$(on_terminal 80 "$cli" apply "$work/plan.csv" --yes --timeout 1500 2>&1)"
for columns in 80 200; do
    check_screen history "$columns" "$(on_terminal "$columns" "$cli" history)"
    check_screen watch "$columns" \
        "$(on_terminal "$columns" timeout -s INT 4 "$cli" watch --timeout 1000 2>&1)"
done
run=$("$cli" history --format csv --fields run_id --no-header | tail -n 1 | tr -d '\r')
[ -n "$run" ] || fail "the apply left no run in the journal"
check_screen undo 80 "$(on_terminal 80 "$cli" undo --run "$run" --yes --timeout 1500 2>&1)"

# At 80 columns the search shows what a person reads first, the changes show before and after.
screen=$(on_terminal 80 "$cli" search --timeout 1500)
case $screen in *MAC*IP*NEXT\ IP*) ;; *) fail "the 80-column search lost its addresses: $screen" ;; esac
screen=$(on_terminal 80 "$cli" apply "$work/plan.csv" --dry-run --timeout 1500)
case $screen in *→*) ;; *) fail "the dry run shows no change from before to after: $screen" ;; esac
screen=$(on_terminal 200 "$cli" search --timeout 1500)
case $screen in *MODES*) ;; *) fail "the 200-column search has no modes: $screen" ;; esac
checks_passed
