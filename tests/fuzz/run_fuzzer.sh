#!/usr/bin/env bash
# Runs one libFuzzer target over its seed corpus and prints how many inputs it ran.
#
#   run_fuzzer.sh [--fresh] TARGET SEED_CORPUS WORK_DIR [LIBFUZZER_FLAGS...]
#
# New inputs go into WORK_DIR/corpus, never into the seed corpus in the source tree, and a
# crashing input into WORK_DIR (crash-*, leak-*, ...). --fresh empties WORK_DIR first, so that a
# run with -seed and -runs does the same every time. A finding ends with a non-zero status.

set -u
here="$(cd "$(dirname "$0")" && pwd)"
fresh=0
if [ "${1:-}" = "--fresh" ]; then fresh=1; shift; fi
[ $# -ge 3 ] || { sed -n '2,/^$/s/^# \{0,1\}//p' "$0" >&2; exit 2; }
target="$1" seeds="$2" work="$3"
shift 3

[ "$fresh" -eq 1 ] && rm -rf "$work"
mkdir -p "$work/corpus"
# The same options as the sanitized suite, unless the caller chose others.
supp="$here/../sanitizers"
export ASAN_OPTIONS="${ASAN_OPTIONS:-strict_string_checks=1:detect_stack_use_after_return=1:suppressions=$supp/asan.supp}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$supp/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

log="$work/last-run.log"
"$target" -print_final_stats=1 -artifact_prefix="$work/" "$@" "$work/corpus" "$seeds" >"$log" 2>&1
status=$?
runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
seconds="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)"
if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    echo "$(basename "$target"): FAILED with status $status; the input is in $work/" >&2
    exit "$status"
fi
echo "$(basename "$target"): ${runs:-?} executions in ${seconds:-?} s"
