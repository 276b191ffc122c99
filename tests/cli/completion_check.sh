#!/bin/bash
# The bash completion as readline uses it: a candidate replaces only what follows the typed
# word's last break character, so an option's value after '=' and a MAC address after its last
# colon complete without the part already typed doubled. Runs nothing but a stand-in program.
# Usage: completion_check.sh COMPLETION_FILE
set -u
failures=0

# Stand-ins for bash-completion's helpers: the word typed so far arrives whole ('=' and ':'
# joined back), as `_init_completion -n =:` gives it. The completion calls them.
# shellcheck disable=SC2034,SC2317
_init_completion() {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
}
# shellcheck disable=SC2317
_filedir() { :; }
# shellcheck disable=SC2317
complete() { :; }
# shellcheck source=/dev/null
. "$1"

program=$(mktemp)
trap 'rm -f "$program"' EXIT
# The program's answer: the candidate for the last word, whole.
cat >"$program" <<'PROGRAM'
#!/bin/sh
for last; do :; done
case $last in
--format=js) echo --format=json ;;
--fields=mac,cur) echo --fields=mac,current_ip ;;
02:00:5E:0) printf '02:00:5E:00:00:01\n02:00:5E:00:00:02\n' ;;
02-00-5E) echo 02-00-5E-00-00-01 ;;
se) printf 'search\nset\n' ;;
esac
PROGRAM
chmod +x "$program"

# word typed # break characters # the candidates readline puts in its place
while IFS='#' read -r typed breaks expected; do
    COMP_WORDBREAKS=$breaks
    COMP_WORDS=("$program" set "$typed")
    COMP_CWORD=2
    COMPREPLY=()
    _kelvaro_cli
    got=$(IFS=' '; echo "${COMPREPLY[*]}")
    if [ "$got" != "$expected" ]; then
        echo "FAIL: '$typed' with breaks '$breaks': '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
done <<'CASES'
--format=js# 	"'><=;|&(:#json
--format=js# 	"'><;|&(#--format=json
--fields=mac,cur# 	"'><=;|&(:#mac,current_ip
02:00:5E:0# 	"'><=;|&(:#00:00:01 00:00:02
02:00:5E:0# 	"'><=;|&(#02:00:5E:00:00:01 02:00:5E:00:00:02
02-00-5E# 	"'><=;|&(:#02-00-5E-00-00-01
se# 	"'><=;|&(:#search set
CASES

[ "$failures" -eq 0 ] && echo "completion: all cases pass"
exit $((failures > 0))
