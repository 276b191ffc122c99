# shellcheck shell=bash
# The one gate of the shell tests that need what a machine may lack (root, network namespaces,
# a tool), sourced by them:
#
#   . "$here/../support/gate.sh"
#   command -v xdotool >/dev/null 2>&1 || cannot_run "needs xdotool"
#
# cannot_run says why on stderr, after the script's name, and skips the test (77, the
# SKIP_RETURN_CODE of its ctest entry), except under CI=true, where everything must run and a
# skip would hide a test that never ran: there it fails.

cannot_run() {
    echo "$(basename "$0"): $*" >&2
    if [ "${CI:-}" = "true" ]; then
        echo "CI=true, so this test must run: failing instead of skipping" >&2
        exit 1
    fi
    exit 77
}
