#!/usr/bin/env bash
# Every option that `kelvaro-devsim --help` lists is described in its man page. --help sends
# nothing, so this runs anywhere.
#
#   devsim_man_page_test.sh KELVARO_DEVSIM MAN_PAGE

set -u
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=../support/check.sh
. "$here/../support/check.sh"
devsim="$1"
man_page="$2"

help="$("$devsim" --help)"
status=$?
check "--help ends with status 0" "[ $status -eq 0 ]"
# In roff a hyphen in an option is written \-.
described="$(sed 's/\\-/-/g' "$man_page")"
mapfile -t options < <(grep -oE -- '--[a-z][a-z-]*[a-z]' <<<"$help" | sort -u)
check "--help lists options (${#options[@]})" "[ ${#options[@]} -ge 30 ]"
for option in "${options[@]}"; do
    described_here=false
    grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" <<<"$described" && described_here=true
    check "the man page describes $option" "$described_here"
done
checks_passed
