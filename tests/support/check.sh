# shellcheck shell=bash
# The assertions of the shell tests, sourced by them:
#
#   . "$here/../support/check.sh"
#   check "the lab folder is gone" "[ ! -e '$dir' ]"
#   ...
#   cmp -s "$a" "$b" || fail "the copies differ"    # a failure found by the script itself
#   checks_passed    # the script's last command: status 0 only when every check held
#
# A check's condition is shell text evaluated when the check runs, so that the description and
# the condition stand side by side and a failing one is named in the output.

failures=0

check() {
    if eval "$2"; then
        echo "ok:   $1"
    else
        echo "FAIL: $1"
        failures=$((failures + 1))
    fi
}

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

checks_passed() {
    [ "$failures" -eq 0 ]
}
