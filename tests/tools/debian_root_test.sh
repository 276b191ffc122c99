#!/usr/bin/env bash
# A root of another release that cannot be made is a clear refusal: status 2, a line that says
# what is missing, and no root, whole or partial, left behind in the roots' folder. Nothing here
# reaches a network: the archive is a folder that does not exist, the release one that no
# debootstrap knows, and the space is a small tmpfs in a mount namespace of this test's own.
#
#   debian_root_test.sh DEBIAN_ROOT_SCRIPT

set -u
script="$1"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=../support/gate.sh
. "$here/../support/gate.sh"
[ "$(id -u)" -eq 0 ] || cannot_run "needs root (a tmpfs in a mount namespace of its own)"
command -v unshare >/dev/null 2>&1 || cannot_run "needs unshare"
# shellcheck source=../support/check.sh
. "$here/../support/check.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/kelvaro-roots.XXXXXX")" || exit 1
trap 'rm -rf "$work"' EXIT

# name | options | what the refusal must say
cases=(
    "unknown release|--release nosuchrelease|knows no release 'nosuchrelease'"
    "no space|--mirror file:///nonexistent/debian|needs 8192 MiB free in"
    "no archive|--mirror file://$work/no-archive/debian|cannot fetch trixie from file://$work/no-archive/debian"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name options expected <<<"$entry"
    roots="$work/${name// /-}"
    mkdir -p "$roots"
    # shellcheck disable=SC2086,SC2016  # the options are words; the inner shell expands
    if [ "$name" = "no space" ]; then
        unshare --mount --propagation private sh -c \
            'mount -t tmpfs -o size=16m kelvaro-roots "$1" && shift && exec "$@"' sh "$roots" \
            "$script" --roots "$roots" $options -- true >"$work/out" 2>&1
    else
        "$script" --roots "$roots" $options -- true >"$work/out" 2>&1
    fi
    status=$?
    sed 's/^/    /' "$work/out"
    check "$name: refused with status 2" "[ $status -eq 2 ]"
    check "$name: says what is missing" "grep -qF \"$expected\" '$work/out'"
    check "$name: leaves no root behind" "[ -z \"\$(ls -A '$roots')\" ]"
done

checks_passed
