#!/usr/bin/env bash
# Measures kelvaro-cli's verified writes in the lab, against a crowd of simulated devices each of
# which takes its own writes, and prints the rows beside their targets. Reports; fails a run
# only when it cannot measure.
#
#   scripts/bench-writes.sh BUILD_DIR [RUNS] [CLI]       (root: it builds a lab network of its own)
#   scripts/bench-writes.sh --inside BUILD_DIR RUNS WORK [CLI]
#                                                       (inside a lab: scripts/benchmark.sh)
#
# CLI is the kelvaro-cli to measure (default BUILD_DIR/bin/kelvaro-cli), so that another build's
# program can be measured against the same simulator; the simulator is BUILD_DIR's. RUNS
# default 7. With --inside, the crowd runs in the lab's last device namespace, which must leave
# UDP port 5002 free, and WORK is a folder for the runs' files.
#
# For each plan size N of PLAN_SIZES, one kelvaro-devsim stands for N + 2 devices: members
# 0 .. N-1 are the plan's, the next is the one `set` writes, the last the one a one-row `apply`
# writes. Each turn writes `set` (one device), `apply` of one row and `apply` of N rows, all
# verified (the default); turn by turn the new addresses alternate between two sets, so that
# every write finds its devices at other values than the plan's. Figures are medians over RUNS
# turns, with their range:
#
#   set            wall time of `kelvaro-cli set MAC --ip A --mask M --gateway G`
#   apply          wall time and CPU (user + system) of `kelvaro-cli apply PLAN` with N rows
#   per device     (apply of N rows - apply of one row) / (N - 1), turn by turn
#   growth         the least-squares line and parabola through the median walls of apply of 1
#                  and of each N: wall = a + b N (+ c N^2)
#   writes         Config requests the crowd took, against the rows written: more is writes again

set -u
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"

readonly PLAN_SIZES="${KELVARO_BENCH_PLAN_SIZES:-300 1000 3000}"
readonly CROWD_FIRST=198.18.128.1  # the members answer from 198.18.128.1 on (3002: to .139.x)
readonly CROWD_MAC=02:00:00:01:00:00
readonly MASK=255.255.0.0 GATEWAY=198.18.0.1
# The two sets of new addresses, up to 3002 each: 198.18.160.10 on and 198.18.176.10 on.
readonly SET_BASES="198.18.160.10 198.18.176.10"
readonly TARGET_SET_S=1.15 TARGET_PER_DEVICE_MS=0.15
# Wall and CPU targets of apply by plan size; a size not named has none.
target_apply_s() { case "$1" in 300) echo 1.5 ;; 1000) echo 1.15 ;; 3000) echo 1.6 ;; *) echo - ;; esac; }
target_apply_cpu_s() { case "$1" in 3000) echo 0.5 ;; *) echo - ;; esac; }

# The address `offset` places after A.B.C.D.
address_after() {
    awk -v a="$1" -v n="$2" 'BEGIN {
        split(a, q, "."); v = ((q[1] * 256 + q[2]) * 256 + q[3]) * 256 + q[4] + n
        printf "%d.%d.%d.%d\n", int(v / 16777216) % 256, int(v / 65536) % 256, int(v / 256) % 256, v % 256
    }'
}
# The MAC address of member `i` of the crowd: the simulator counts up in the last two bytes.
member_mac() {
    printf '%s:%02X:%02X\n' "${CROWD_MAC%:*:*}" $((($1 >> 8) & 255)) $(($1 & 255))
}

# ---------------------------------------------------------------------------------------------
if [ "${1:-}" = "--inside" ]; then
    build="$2" runs="$3" work="$4"
    bin="$build/bin"
    cli="${5:-$bin/kelvaro-cli}"
    mkdir -p "$work"
    last="${KELVARO_LAB_DEVICES:?not inside the lab}"
    ns_var="KELVARO_LAB_DEV${last}_NS"
    ns="${!ns_var}"
    # The journal and the search cache of these runs only, on the lab's disk: the journal's
    # fsyncs are part of what a write costs.
    export XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"

    devsim_pid=""
    # shellcheck disable=SC2317  # run by the trap below
    stop_devsim() {
        if [ -n "$devsim_pid" ]; then
            kill "$devsim_pid" 2>/dev/null
            wait "$devsim_pid" 2>/dev/null
        fi
        devsim_pid=""
    }
    trap stop_devsim EXIT

    # One measured run of the CLI; its line goes to file $1, a run that fails is noted.
    measure() {
        local file="$1"
        shift
        if ! "$bin/kelvaro-bench-run" --quiet -- "$cli" "$@" >>"$work/$file" 2>>"$work/runs.log" ||
            ! tail -n 1 "$work/$file" | grep -q ' status=0'; then
            echo "bench-writes: a run failed: $*" >>"$work/failures"
        fi
    }

    # Every size in turn, each with a crowd of its own.
    for rows in $PLAN_SIZES; do
        members=$((rows + 2))
        set_member=$rows one_member=$((rows + 1))
        rm -f "$work/devsim.ready"
        ip netns exec "$ns" "$bin/kelvaro-devsim" --mac "$CROWD_MAC" --version 2.1 \
            --current-ip "$CROWD_FIRST" --current-mask "$MASK" --current-gateway "$GATEWAY" \
            --saved-ip "$CROWD_FIRST" --saved-mask "$MASK" --saved-gateway "$GATEWAY" \
            --crowd "$members" --crowd-first "$CROWD_FIRST" --ready-file "$work/devsim.ready" \
            2>"$work/devsim$rows.log" &
        devsim_pid=$!
        # The ready file is written once the simulator's sockets are bound: the only wait here
        # that looks again, and only for the set-up.
        for _ in $(seq 200); do
            [ -e "$work/devsim.ready" ] && break
            kill -0 "$devsim_pid" 2>/dev/null || break
            sleep 0.05
        done
        [ -e "$work/devsim.ready" ] || { cat "$work/devsim$rows.log" >&2; exit 1; }

        # The plans: the N rows and the one row, for each set of addresses.
        k=0
        for base in $SET_BASES; do
            # The rows in one pass: member i's MAC address and the address i places after base.
            awk -v a="$base" -v n="$rows" -v mac="${CROWD_MAC%:*:*}" -v tail=",$MASK,$GATEWAY" 'BEGIN {
                print "mac,ip,mask,gateway"
                split(a, q, "."); v0 = ((q[1] * 256 + q[2]) * 256 + q[3]) * 256 + q[4]
                for (i = 0; i < n; i++) {
                    v = v0 + i
                    printf "%s:%02X:%02X,%d.%d.%d.%d%s\n", mac, int(i / 256) % 256, i % 256,
                        int(v / 16777216) % 256, int(v / 65536) % 256, int(v / 256) % 256, v % 256, tail
                }
            }' >"$work/plan$rows-$k.csv"
            {
                echo "mac,ip,mask,gateway"
                echo "$(member_mac "$one_member"),$(address_after "$base" "$one_member"),$MASK,$GATEWAY"
            } >"$work/one$rows-$k.csv"
            address_after "$base" "$set_member" >"$work/set$rows-$k.ip"
            k=$((k + 1))
        done

        # One search first, not measured: the crowd's namespace learns the host's link address,
        # so that no reply of the first turn waits on ARP (whose queue holds far fewer than the
        # crowd).
        "$cli" search --timeout 500 --quiet >/dev/null 2>>"$work/runs.log" ||
            echo "bench-writes: the first search failed" >>"$work/failures"
        echo "measuring: verified writes, set of one device and apply of 1 and $rows rows ($runs turns)" >&2
        for turn in $(seq "$runs"); do
            k=$((turn % 2))
            measure "set$rows" set "$(member_mac "$set_member")" --ip "$(cat "$work/set$rows-$k.ip")" \
                --mask "$MASK" --gateway "$GATEWAY" --quiet
            measure "apply1-$rows" apply "$work/one$rows-$k.csv" --quiet
            measure "apply$rows" apply "$work/plan$rows-$k.csv" --quiet
        done
        stop_devsim
        # Every turn's writes reached the simulator: N + 2 taken a turn, at least (a retry is
        # taken again).
        taken=$(grep -c ' taken by member ' "$work/devsim$rows.log")
        echo "$taken" >"$work/taken$rows"
        [ "$taken" -ge $((runs * members)) ] ||
            echo "bench-writes: the simulator took $taken writes of $rows-row turns, fewer than $((runs * members))" >>"$work/failures"
    done

    values() { tr ' ' '\n' | sed -n "s/^$1=//p"; }
    cpu_values() {
        tr ' ' '\n' | awk -F= '$1 == "user_ms" { u = $2 } $1 == "sys_ms" { print u + $2 }'
    }
    # Numbers on stdin: "median min max", or "nan nan nan".
    stats() {
        sort -g | awk '{ v[NR] = $1 } END {
            if (NR == 0) { print "nan nan nan"; exit }
            m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            print m, v[1], v[NR]
        }'
    }
    # measure, "median min max", scale, decimals, target: one row.
    row() {
        awk -v what="$1" -v s="$2" -v scale="$3" -v d="$4" -v t="$5" 'BEGIN {
            split(s, x, " ")
            if (x[1] == "nan") { m = "nan"; range = "-"; verdict = "-" }
            else {
                m = sprintf("%.*f", d, x[1] * scale)
                range = sprintf("%.*f-%.*f", d, x[2] * scale, d, x[3] * scale)
                verdict = t == "-" ? "-" : (x[1] * scale <= t) ? "pass" : "FAIL"
            }
            printf "%-52s %10s %17s %10s %6s\n", what, m, range, "<= " t, verdict
        }'
    }

    echo
    echo "Verified writes: $runs turns, medians and ranges; N + 2 simulated devices answering,"
    echo "each taking its own writes; $(basename "$cli") from $(dirname "$cli"); load $(cut -d' ' -f1-3 /proc/loadavg)."
    printf "%-52s %10s %17s %10s %6s\n" "measure" "kelvaro" "min-max" "target" "result"
    printf '%.0s-' $(seq 99); echo
    points=""
    for rows in $PLAN_SIZES; do
        set_stats=$(values wall_ms <"$work/set$rows" | stats)
        apply_stats=$(values wall_ms <"$work/apply$rows" | stats)
        one_stats=$(values wall_ms <"$work/apply1-$rows" | stats)
        cpu_stats=$(cpu_values <"$work/apply$rows" | stats)
        per_device=$(paste -d' ' <(values wall_ms <"$work/apply$rows") <(values wall_ms <"$work/apply1-$rows") |
            awk -v n="$rows" '{ printf "%.4f\n", ($1 - $2) / (n - 1) }' | stats)
        row "kelvaro-cli set, one device, verified: wall, s" "$set_stats" 0.001 3 "$TARGET_SET_S"
        row "kelvaro-cli apply, $rows devices, verified: wall, s" "$apply_stats" 0.001 3 "$(target_apply_s "$rows")"
        row "kelvaro-cli apply, $rows devices: CPU, s" "$cpu_stats" 0.001 3 "$(target_apply_cpu_s "$rows")"
        row "kelvaro-cli apply of $rows, per device beyond the first, ms" "$per_device" 1 3 "$TARGET_PER_DEVICE_MS"
        echo "  Config requests the crowd took: $(cat "$work/taken$rows") ($((runs * (rows + 2))) rows written; more are writes again)"
        points="$points 1 ${one_stats%% *} $rows ${apply_stats%% *}"
    done
    # The growth of apply's wall time with the plan's size, fitted through the medians.
    echo "$points" | awk '{
        for (i = 1; i < NF; i += 2) { n = $i; y = $(i + 1) / 1000; if (y != y) continue
            k++; x[k] = n; w[k] = y }
        if (k < 2) { print "growth: too few points"; exit }
        for (i = 1; i <= k; i++) { s0++; s1 += x[i]; s2 += x[i]^2; s3 += x[i]^3; s4 += x[i]^4
            t0 += w[i]; t1 += x[i] * w[i]; t2 += x[i]^2 * w[i] }
        b = (s0 * t1 - s1 * t0) / (s0 * s2 - s1 * s1); a = (t0 - b * s1) / s0
        printf "growth of apply (wall, s): %.3f + %.4f ms * N", a, b * 1000
        # The parabola: Cramer over the normal equations.
        d = s0 * (s2 * s4 - s3 * s3) - s1 * (s1 * s4 - s3 * s2) + s2 * (s1 * s3 - s2 * s2)
        if (k >= 3 && d != 0) {
            c = (s0 * (s2 * t2 - s3 * t1) - s1 * (s1 * t2 - s3 * t0) + s2 * (s1 * t1 - s2 * t0)) / d
            printf "; with a square term: ... + %.3f us * N^2", c * 1e6 > "/dev/stdout"
        }
        printf "\n"
    }'
    if [ -s "$work/failures" ]; then
        echo
        sort "$work/failures" | uniq -c
        sed -n '1,20p' "$work/runs.log"
        exit 1
    fi
    exit 0
fi

# ---------------------------------------------------------------------------------------------
[ $# -ge 1 ] || { sed -n '2,/^$/s/^# \{0,1\}//p' "$0" >&2; exit 2; }
build="$(cd "$1" && pwd)" || exit 2
runs="${2:-7}"
case "$runs" in '' | *[!0-9]* | 0) echo "bench-writes: RUNS must be a positive number" >&2; exit 2 ;; esac
cli="${3:-$build/bin/kelvaro-cli}"
for tool in "$build/bin/kelvaro-devsim" "$build/bin/kelvaro-bench-run" "$cli"; do
    [ -x "$tool" ] || { echo "bench-writes: $tool is missing; build first" >&2; exit 2; }
done
cli="$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")"
# shellcheck disable=SC2016  # expanded by the inner shell, inside the lab
"$root/tools/lab/lab.sh" --devices 1 -- bash -c '"$0" --inside "$1" "$2" "$KELVARO_LAB_DIR/bench-writes" "$3"' \
    "$0" "$build" "$runs" "$cli"
status=$?
[ "$status" -eq 77 ] && echo "bench-writes: the lab could not be built (needs root)" >&2
exit "$status"
