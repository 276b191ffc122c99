#!/usr/bin/env bash
# kelvaro-cli as a program, with nothing sent: its manual page against its --help, and results
# that cannot be written. Only --help, --version, help and __complete run here; none of them
# opens a socket.
#
#   cli_checks.sh KELVARO_CLI MAN_PAGE
set -u
cli=$1
page=$2
# shellcheck source=../support/check.sh
. "$(dirname "$0")/../support/check.sh"

# Every option that a command's --help lists stands in the manual page ('-' is '\-' in roff).
for command in search set apply ping exchange history undo watch; do
    for option in $("$cli" "$command" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
        grep -qF -- "${option//-/\\-}" "$page" || fail "$command $option is not in $page"
    done
done
# ... and the other way round: every option the manual page names is one the program has.
helps=$("$cli" --help; for command in $("$cli" __complete ''); do
    [ "$command" = help ] || "$cli" "$command" --help
done)
# (The lines of other programs, sysctl's and systemctl's, are not its.)
# shellcheck disable=SC2013
for option in $(grep -Ev "sysctl|systemctl" "$page" | sed 's/\\-/-/g' | grep -oE -- '--[a-z][a-z-]*[a-z]' | sort -u); do
    grep -qF -- "$option" <<<"$helps" || fail "$page names $option, which no command has"
done
# Every variable of its ENVIRONMENT is one the program reads (the locale's, through the C
# library), and every file of its FILES one the program writes.
environment=$(sed -n '/^\.SH ENVIRONMENT/,/^\.SH /p' "$page" | grep -E '^\.BR? ' |
    grep -oE '[A-Z][A-Z_]+[A-Z]')
[ -n "$environment" ] || fail "$page has no ENVIRONMENT section"
for variable in $environment; do
    case $variable in LC_ALL | LC_CTYPE | LANG) continue ;; esac
    grep -qaw -- "$variable" "$cli" || fail "$page names $variable, which the program does not read"
done
files=$(sed -n '/^\.SH FILES/,/^\.SH /p' "$page" | grep -E '^\.I ' | grep -oE '[a-z_.]+$')
[ -n "$files" ] || fail "$page has no FILES section"
for file in $files; do
    grep -qaF -- "$file" "$cli" || fail "$page names the file $file, which the program does not use"
done

# Every output field of the search is listed in the manual page.
for key in $("$cli" __complete search --fields ''); do
    grep -qw -- "$key" "$page" || fail "field $key is not in $page"
done

# Results that cannot be written are a failure with a message, not a silent success.
if "$cli" --version > /dev/full 2> "${TMPDIR:-/tmp}/kv_err.$$"; then
    fail "--version > /dev/full exited 0"
fi
grep -q "cannot write the results to standard output: No space left on device" \
    "${TMPDIR:-/tmp}/kv_err.$$" || fail "no message for a full disk: $(cat "${TMPDIR:-/tmp}/kv_err.$$")"
if "$cli" --version >&- 2> "${TMPDIR:-/tmp}/kv_err.$$"; then
    fail "--version with stdout closed exited 0"
fi
grep -q "it is closed" "${TMPDIR:-/tmp}/kv_err.$$" || fail "no message for a closed stdout"
rm -f "${TMPDIR:-/tmp}/kv_err.$$"

"$cli" help search | head -1 | grep -q '^Examples:' || fail "help search is not the search help"
checks_passed
