#!/usr/bin/env bash
# Measures the real program and its search in the lab, side by side with yardsticks built for
# the purpose, and prints one table. Reports; fails a run only when it cannot measure.
#
#   scripts/benchmark.sh BUILD_DIR [RUNS]     (root: it builds a lab network; RUNS default 7)
#
# Everything runs inside the lab of tools/lab/lab.sh under one D-Bus session bus, so that Qt
# never autolaunches a bus. One lab device stands in for 128 devices, each answering from an
# address of its own (kelvaro-bench-responder), and can flood the search with 10,000 junk
# datagrams; a second lab device is the far end of two extra interfaces for the three-interface
# search. Figures are medians over RUNS runs unless the row says otherwise.
#
#   start-up       time from the start to the window mapped (the MapNotify event, no polling),
#                  of the program and of two yardsticks of 735 x 345: a bare Qt Widgets window
#                  (kelvaro-bench-window), and a fair one that draws what a window of the
#                  program's kind draws, a group box, a button, a list of 128 captions and a
#                  label in the form's font (kelvaro-bench-fair); each closed at once. The three
#                  take turns, run by run; the ratios are taken pair by pair (the program's run
#                  against the yardstick's run of the same turn) and given as their median and
#                  spread. The program searches before it shows, so "beyond the search"
#                  subtracts that run's own search (its send and listen steps, below)
#   CPU, memory    user + system time and peak resident memory of those runs (wait4)
#   steps          the program's own time stamps of its start (KELVARO_PHASES): exec to main,
#                  the application object, the form, the search's send and listen, show, first
#                  paint; medians of each step's length
#   search         the search core alone over the real sockets (kelvaro-bench-search): wall
#                  time and CPU with 128 replies, with 10,000 junk datagrams among them, over
#                  one and over three interfaces
#   echoes         ECHOES echoes to a lab device, the echo library loaded for each (the Test
#                  page) and one EchoSession for all (the command line), per echo; and
#                  `kelvaro-cli ping` against `ping -A`, per echo, pair by pair
#   kelvaro-cli    when BUILD_DIR/bin/kelvaro-cli exists: `search --timeout 1000` with and
#                  without the flood, and `--version` against a bare QCoreApplication
#   writes         when BUILD_DIR/bin/kelvaro-cli exists: verified `set` and `apply` against
#                  a crowd of simulated devices that take their own writes, in a table of their
#                  own (scripts/bench-writes.sh, which also runs on its own)
#   fleet          the site runbook of the Ansible collection over real SSH, in a lab of its own
#                  (tests/ansible/ansible_lab_test.sh --timing): FLEET devices on one site,
#                  written and then found done, by device_plan and by the old loop of
#                  device_address over the plan; then six such sites in parallel; one run each,
#                  with the most searches any device answered in the run

set -u
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"

readonly DEVICES=128
readonly JUNK=10000
readonly FLOOD_RUNS=10
readonly ECHOES=200
readonly FEW=20 ECHO_STEP=5000  # kelvaro-cli ping against ping -A: FEW and FEW + ECHO_STEP echoes
readonly CROWD_FIRST=198.18.64.1  # the 128 devices answer from 198.18.64.1 .. 198.18.64.128
readonly FLEET=50  # devices per site of the fleet rows

# ---------------------------------------------------------------------------------------------
# Inside the lab, under the session bus.
if [ "${1:-}" = "--inside" ]; then
    build="$2" runs="$3"
    bin="$build/bin"
    work="$KELVARO_LAB_DIR/bench"
    mkdir -p "$work"
    # shellcheck source=../tools/lab/xdisplay.sh disable=SC1091  # followed with shellcheck -x
    . "$root/tools/lab/xdisplay.sh"
    unset QT_QPA_PLATFORM

    responder_pid=""
    # shellcheck disable=SC2317  # run by the trap below
    cleanup() {
        [ -n "$responder_pid" ] && kill "$responder_pid" 2>/dev/null
        xvfb_stop
    }
    trap cleanup EXIT

    # The crowd: device 1's namespace gets 128 more addresses; the responder answers from them.
    crowd_ns="$KELVARO_LAB_DEV1_NS"
    crowd_if="$(ip -n "$crowd_ns" -o -4 addr show | awk '$2 != "lo" { print $2; exit }')"
    base="${CROWD_FIRST%.*}" first_host="${CROWD_FIRST##*.}"
    for i in $(seq 0 $((DEVICES - 1))); do
        ip -n "$crowd_ns" addr add "$base.$((first_host + i))/32" dev "$crowd_if" ||
            { echo "benchmark: cannot add the crowd's addresses" >&2; exit 1; }
    done
    control="$work/control"
    echo "$DEVICES 0" >"$control"
    ip netns exec "$crowd_ns" "$bin/kelvaro-bench-responder" --control "$control" \
        --first "$CROWD_FIRST" --ready-file "$work/responder.ready" 2>"$work/responder.log" &
    responder_pid=$!
    # The responder's ready file is written once its socket is bound: the only wait here that
    # looks again, and only for the set-up.
    for _ in $(seq 100); do
        [ -e "$work/responder.ready" ] && break
        kill -0 "$responder_pid" 2>/dev/null || break
        sleep 0.05
    done
    [ -e "$work/responder.ready" ] || { cat "$work/responder.log" >&2; exit 1; }

    xvfb_start || exit 1

    crowd() { echo "$1 $2" >"$control"; }
    # Verified writes against a crowd of simulated devices in the last lab device, while the
    # responder keeps silent so that only the crowd answers; their table is printed last.
    bench_writes() {
        [ -x "$bin/kelvaro-cli" ] || return 0
        crowd 0 0
        "$here/bench-writes.sh" --inside "$build" "$runs" "$work/writes" >"$work/writes.out" ||
            echo "benchmark: the verified writes could not be measured" >>"$work/failures"
    }
    # Lines "key=value ..." on stdin: the values of one key, one per line.
    values() { tr ' ' '\n' | sed -n "s/^$1=//p"; }
    median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
    cpu_ms() { awk '{ u = s = ""; for (i = 1; i <= NF; ++i) { if ($i ~ /^user_ms=/) u = substr($i, 9); if ($i ~ /^sys_ms=/) s = substr($i, 8) } print u + s }'; }
    # Runs kelvaro-bench-run RUNS times; its lines go to file $1.
    measure() {
        local file="$1" count="$2"
        shift 2
        for _ in $(seq "$count"); do
            "$bin/kelvaro-bench-run" "$@" >>"$file" 2>>"$work/runs.log" ||
                echo "benchmark: a run failed: $*" >>"$work/failures"
        done
    }

    echo "measuring: the bare window, the fair window and the program ($runs runs each)" >&2
    crowd "$DEVICES" 0
    # Turn about, so that a change in the machine's load falls on all three alike.
    for _ in $(seq "$runs"); do
        measure "$work/bare" 1 --map --close --quiet -- "$bin/kelvaro-bench-window"
        measure "$work/fair" 1 --map --close --quiet -- "$bin/kelvaro-bench-fair"
        measure "$work/program" 1 --map --close --quiet --phases "$work/phases" -- "$bin/kelvaro"
    done

    echo "measuring: the search core, 128 replies, then with $JUNK junk datagrams" >&2
    "$bin/kelvaro-bench-search" --runs "$runs" >"$work/search1" 2>>"$work/runs.log"
    crowd "$DEVICES" "$JUNK"
    "$bin/kelvaro-bench-search" --runs "$FLOOD_RUNS" >"$work/flood" 2>>"$work/runs.log"

    if [ -x "$bin/kelvaro-bench-echo" ]; then
        echo "measuring: echoes, the library loaded for each and held for the run" >&2
        for _ in $(seq "$runs"); do
            "$bin/kelvaro-bench-echo" --count "$ECHOES" "$KELVARO_LAB_DEV1_IP" >>"$work/echo" \
                2>>"$work/runs.log" || echo "benchmark: an echo run failed" >>"$work/failures"
        done
    fi

    cli="$bin/kelvaro-cli"
    if [ -x "$cli" ]; then
        echo "measuring: kelvaro-cli" >&2
        crowd "$DEVICES" 0
        measure "$work/cli" "$runs" --quiet -- "$cli" search --timeout 1000
        crowd "$DEVICES" "$JUNK"
        measure "$work/cliflood" "$runs" --quiet -- "$cli" search --timeout 1000
        for _ in $(seq $((runs * 3))); do
            measure "$work/cliversion" 1 --quiet -- "$cli" --version
            measure "$work/coreversion" 1 --quiet -- "$bin/kelvaro-bench-core" --version
        done
        # Echoes at ping's pace: each program sends FEW and then FEW + ECHO_STEP echoes, one
        # after the other's reply, and the difference of the two runs' wall times over
        # ECHO_STEP is its time per echo, without the cost of starting the program.
        if command -v ping >/dev/null 2>&1; then
            echo "measuring: kelvaro-cli ping against ping -A" >&2
            for _ in $(seq "$runs"); do
                for n in "$FEW" "$((FEW + ECHO_STEP))"; do
                    measure "$work/cliping.$n" 1 --quiet -- "$cli" ping -c "$n" "$KELVARO_LAB_DEV1_IP"
                    measure "$work/ping.$n" 1 --quiet -- ping -A -q -c "$n" "$KELVARO_LAB_DEV1_IP"
                done
            done
        fi
    fi

    # Two more broadcast interfaces in the host namespace, their far ends in lab device 2,
    # where nothing answers: the search then sends three requests and hears the same 128 replies.
    echo "measuring: the search core over three interfaces" >&2
    far_ns="$KELVARO_LAB_DEV2_NS"
    for n in 1 2; do
        if ! { ip link add "kvbx$n" type veth peer name "kvby$n" netns "$far_ns" &&
            ip addr add "198.19.$((1 + n)).1/24" dev "kvbx$n" &&
            ip -n "$far_ns" addr add "198.19.$((1 + n)).2/24" dev "kvby$n" &&
            ip -n "$far_ns" link set "kvby$n" up && ip link set "kvbx$n" up; }; then
            echo "benchmark: cannot add interface kvbx$n" >&2
            exit 1
        fi
    done
    crowd "$DEVICES" 0
    "$bin/kelvaro-bench-search" --runs "$runs" >"$work/search3" 2>>"$work/runs.log"
    for n in 1 2; do ip link delete "kvbx$n" 2>/dev/null; done

    bench_writes


    # ---- the table -------------------------------------------------------------------------
    m() { values "$2" <"$work/$1" | median; }
    mcpu() { cpu_ms <"$work/$1" | median; }
    bare_map=$(m bare map_ms) fair_map=$(m fair map_ms) prog_map=$(m program map_ms)
    search_wall=$(m search1 wall_ms) search_cpu=$(values cpu_us <"$work/search1" | median)
    flood_cpu=$(values cpu_us <"$work/flood" | median)
    all_listed=$(values listed <"$work/flood" | awk -v n="$DEVICES" '$1 == n { ++k } END { print k + 0 }')
    flood_listed=$(values listed <"$work/flood" | tr '\n' ' ')
    three_wall=$(m search3 wall_ms) three_cpu=$(values cpu_us <"$work/search3" | median)
    three_ifs=$(values interfaces <"$work/search3" | median)

    row() {  # measure kelvaro baseline target-kind target-value
        awk -v what="$1" -v k="$2" -v b="$3" -v kind="$4" -v t="$5" 'BEGIN {
            ratio = (b + 0 > 0 && k != "nan" && b != "nan") ? sprintf("%.2f", k / b) : "-"
            verdict = "-"; target = "-"
            if (kind == "ratio") { target = "<= " t "x"; verdict = (ratio != "-" && ratio + 0 <= t) ? "pass" : "FAIL" }
            if (kind == "max") { target = "<= " t; verdict = (k != "nan" && k + 0 <= t) ? "pass" : "FAIL" }
            if (kind == "min") { target = ">= " t; verdict = (k != "nan" && k + 0 >= t) ? "pass" : "FAIL" }
            printf "%-52s %10s %10s %7s %10s %6s\n", what, k, b, ratio, target, verdict
        }'
    }
    fmt() { awk -v v="$1" -v d="${2:-1}" 'BEGIN { if (v == "nan" || v == "") print "nan"; else printf "%.*f\n", d, v }'; }

    echo
    echo "Benchmark: $runs runs per figure (flood: $FLOOD_RUNS runs), medians; $DEVICES devices"
    echo "answering; CPU is user + system; under dbus-run-session and Xvfb, in the lab."
    echo "machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
    echo
    printf "%-52s %10s %10s %7s %10s %6s\n" "measure" "kelvaro" "baseline" "ratio" "target" "result"
    printf '%.0s-' $(seq 100); echo
    row "start to window mapped, ms (bare window)" "$(fmt "$prog_map")" "$(fmt "$bare_map")" - -
    row "start to window mapped, ms (fair window)" "$(fmt "$prog_map")" "$(fmt "$fair_map")" - -
    row "search length, 1 interface, ms (listen time)" "$(fmt "$search_wall")" 1000 - -
    row "search CPU, 128 replies, ms" "$(fmt "$(awk -v c="$search_cpu" 'BEGIN { print c / 1000 }')" 2)" - - -
    row "search CPU, 128 replies + $JUNK junk, ms" "$(fmt "$(awk -v c="$flood_cpu" 'BEGIN { print c / 1000 }')" 2)" - - -
    per_junk=$(awk -v f="$flood_cpu" -v c="$search_cpu" -v j="$JUNK" 'BEGIN { printf "%.3f", (f - c) / j }')
    row "receive loop CPU per junk datagram, us" "$per_junk" - max 2
    row "flood runs listing all $DEVICES (of $FLOOD_RUNS)" "$all_listed" - min 9
    row "search length, $three_ifs interfaces, ms (1 interface)" "$(fmt "$three_wall")" "$(fmt "$search_wall")" - -
    row "search CPU, $three_ifs interfaces, ms (1 interface)" "$(fmt "$(awk -v c="$three_cpu" 'BEGIN { print c / 1000 }')" 2)" "$(fmt "$(awk -v c="$search_cpu" 'BEGIN { print c / 1000 }')" 2)" - -
    if [ -s "$work/cli" ]; then
        row "kelvaro-cli search --timeout 1000: wall, ms" "$(fmt "$(m cli wall_ms)")" 1000 max 1030
        row "kelvaro-cli search: CPU, ms" "$(fmt "$(mcpu cli)")" - max 30
        row "kelvaro-cli search + $JUNK junk: wall, ms" "$(fmt "$(m cliflood wall_ms)")" 1000 max 1050
        row "kelvaro-cli search + $JUNK junk: CPU, ms" "$(fmt "$(mcpu cliflood)")" - - -
        row "kelvaro-cli --version, ms (bare QCoreApplication)" "$(fmt "$(m cliversion wall_ms)")" "$(fmt "$(m coreversion wall_ms)")" ratio 1.2
        row "kelvaro-cli --version CPU, ms (bare QCoreApplication)" "$(fmt "$(mcpu cliversion)")" "$(fmt "$(mcpu coreversion)")" - -
    else
        echo "kelvaro-cli: not built ($cli missing), not measured"
    fi

    # Pair by pair: line N of the program's runs against line N of a yardstick's (the same
    # turn). One line per pair: the program's start-up beyond its search, the ratios of that to
    # the yardstick's start-up, of the CPU and of the peak memory.
    pairs() {
        sed 's/\([a-z_]*=\)/y_\1/g' "$work/$1" | paste -d' ' "$work/program" - |
            awk -v search="$search_wall" '{
                delete f
                # The steps come in the order the program passed them; its search runs from
                # the step before "sent" to "listened", whatever it did meanwhile.
                at = 0; from = -1; listen = search
                for (i = 1; i <= NF; ++i) {
                    split($i, kv, "="); f[kv[1]] = kv[2]
                    if (kv[1] !~ /^phase_/) continue
                    if (kv[1] == "phase_sent") from = at
                    at += kv[2]
                    if (kv[1] == "phase_listened" && from >= 0) listen = at - from
                }
                if (f["status"] != 0 || f["y_status"] != 0 || f["map_ms"] < 0 || f["y_map_ms"] <= 0) next
                beyond = f["map_ms"] - listen
                cpu = f["user_ms"] + f["sys_ms"]; ycpu = f["y_user_ms"] + f["y_sys_ms"]
                printf "%.2f %.4f %.4f %.4f\n", beyond, beyond / f["y_map_ms"],
                    (ycpu > 0 ? cpu / ycpu : 0), f["maxrss_kb"] / f["y_maxrss_kb"]
            }'
    }
    # Column $1 of lines on stdin: "median min-max (IQR q1-q3) nN".
    spread() {
        awk -v c="$1" '{ print $c }' | sort -g | awk '
            function at(p,   k, r) { k = 1 + (NR - 1) * p; r = int(k); return v[r] + (k - r) * (v[r + 1] - v[r]) }
            { v[NR] = $1 }
            END {
                if (NR == 0) { print "nan - - 0"; exit }
                v[NR + 1] = v[NR]
                printf "%.3f %.3f-%.3f %.3f-%.3f %d\n", at(0.5), v[1], v[NR], at(0.25), at(0.75), NR
            }'
    }
    paired_row() {  # measure kelvaro-median pairs-file column target yardstick-median
        local stats
        stats=$(spread "$4" <"$work/$3")
        awk -v what="$1" -v k="$2" -v b="$(fmt "$6" 1)" -v s="$stats" -v t="$5" 'BEGIN {
            split(s, x, " "); verdict = "-"; target = "-"
            if (t != "-") { target = "<= " t "x"; verdict = (x[1] != "nan" && x[1] + 0 <= t) ? "pass" : "FAIL" }
            printf "%-40s %9s %9s %7s %13s %13s %9s %6s\n", what, k, b, x[1], x[2], x[3], target, verdict
        }'
    }
    pairs bare >"$work/pairs.bare"
    pairs fair >"$work/pairs.fair"
    prog_beyond=$(spread 1 <"$work/pairs.fair" | cut -d' ' -f1)
    echo
    echo "Against the yardsticks, pair by pair ($(wc -l <"$work/pairs.fair") pairs): ratio = median of"
    echo "the pairs' ratios, with their range and interquartile range."
    printf "%-40s %9s %9s %7s %13s %13s %9s %6s\n" "measure (yardstick)" "kelvaro" "yardstick" "ratio" "min-max" "IQR" "target" "result"
    printf '%.0s-' $(seq 114); echo
    for yard in bare fair; do
        case "$yard" in
            bare) startup_t=1.2 cpu_t=- mem_t=1.1 ;;
            fair) startup_t=1.05 cpu_t=1.05 mem_t=1.03 ;;
        esac
        paired_row "start-up beyond the search, ms ($yard)" "$(fmt "$prog_beyond")" "pairs.$yard" 2 "$startup_t" "$(m "$yard" map_ms)"
        paired_row "CPU to window and closed, ms ($yard)" "$(fmt "$(mcpu program)")" "pairs.$yard" 3 "$cpu_t" "$(mcpu "$yard")"
        paired_row "peak memory, KiB ($yard)" "$(m program maxrss_kb)" "pairs.$yard" 4 "$mem_t" "$(m "$yard" maxrss_kb)"
    done

    echo
    echo "The program's start, step by step (KELVARO_PHASES), in the order it passes them; each"
    echo "the median time since the step before, over $runs runs, ms:"
    for step in $(head -n 1 "$work/program" | tr ' ' '\n' | sed -n 's/^phase_\([a-z]*\)=.*/\1/p'); do
        case "$step" in
            main) label="exec to main" ;;
            application) label="QApplication" ;;
            form) label="setupUi and the form" ;;
            sent) label="send of the search" ;;
            listened) label="listen (the rest of it)" ;;
            shown) label="show" ;;
            painted) label="first paint" ;;
            *) label="$step" ;;
        esac
        printf "  %-28s %8s\n" "$label" "$(fmt "$(m program "phase_$step")" 2)"
    done
    if [ -s "$work/echo" ]; then
        echo
        echo "Echoes to a lab device, $ECHOES per run, medians over $runs runs, us per echo:"
        printf "  %-44s %8s\n" "library loaded for each echo (Test page)" "$(fmt "$(m echo each_us)" 1)"
        printf "  %-44s %8s\n" "one EchoSession for the run (command line)" "$(fmt "$(m echo once_us)" 1)"
    fi
    if [ -s "$work/ping.$FEW" ]; then
        # Per turn: (wall of FEW + ECHO_STEP echoes - wall of FEW) / ECHO_STEP, in us, for each.
        per_echo() {
            values wall_ms <"$work/$1.$((FEW + ECHO_STEP))" | paste -d' ' - <(values wall_ms <"$work/$1.$FEW") |
                awk -v n="$ECHO_STEP" '{ printf "%.3f\n", ($1 - $2) * 1000 / n }'
        }
        per_echo cliping | paste -d' ' - <(per_echo ping) |
            awk '$2 > 0 { printf "%s %s %.4f\n", $1, $2, $1 / $2 }' >"$work/pairs.ping"
        echo
        echo "Echoes to a lab device, one after the other's reply, us per echo (the wall time of"
        echo "$((FEW + ECHO_STEP)) echoes less that of $FEW, over $ECHO_STEP), pair by pair over $runs turns:"
        printf "  %-28s %9s %9s %7s %13s %13s %9s %6s\n" "measure" "kelvaro" "ping -A" "ratio" "min-max" "IQR" "target" "result"
        stats=$(spread 3 <"$work/pairs.ping")
        awk -v k="$(awk '{ print $1 }' "$work/pairs.ping" | median)" \
            -v b="$(awk '{ print $2 }' "$work/pairs.ping" | median)" -v s="$stats" 'BEGIN {
            split(s, x, " ")
            verdict = (x[1] != "nan" && x[1] + 0 <= 2) ? "pass" : "FAIL"
            printf "  %-28s %9.1f %9.1f %7s %13s %13s %9s %6s\n", "kelvaro-cli ping, us/echo", k, b, x[1], x[2], x[3], "<= 2x", verdict
        }'
    elif [ -x "$cli" ]; then
        echo
        echo "kelvaro-cli ping against ping -A: ping (package iputils-ping) is missing, not measured"
    fi
    echo
    echo "listed under the flood, per run: $flood_listed"
    echo "program start to window, per run (ms): $(values map_ms <"$work/program" | tr '\n' ' ')"
    echo "bare window start to window, per run (ms): $(values map_ms <"$work/bare" | tr '\n' ' ')"
    echo "fair window start to window, per run (ms): $(values map_ms <"$work/fair" | tr '\n' ' ')"
    [ -s "$work/writes.out" ] && cat "$work/writes.out"  # it starts with its blank line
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
case "$runs" in '' | *[!0-9]* | 0) echo "benchmark: RUNS must be a positive number" >&2; exit 2 ;; esac
for tool in kelvaro kelvaro-bench-window kelvaro-bench-fair kelvaro-bench-core kelvaro-bench-run kelvaro-bench-search \
    kelvaro-bench-responder kelvaro-devsim; do
    [ -x "$build/bin/$tool" ] || { echo "benchmark: $build/bin/$tool is missing; build first" >&2; exit 2; }
done
command -v dbus-run-session >/dev/null 2>&1 ||
    { echo "benchmark: dbus-run-session is missing (package dbus-daemon)" >&2; exit 2; }
"$root/tools/lab/lab.sh" --devices 2 -- dbus-run-session -- "$0" --inside "$build" "$runs"
status=$?
[ "$status" -eq 77 ] && echo "benchmark: the lab could not be built (needs root)" >&2

# The fleet: the Ansible lab builds its own namespaces (a controller, six sites with sshd), so it
# runs after the lab above is gone.
if [ "$status" -ne 77 ] && [ -x "$build/bin/kelvaro-cli" ] && [ -x "$build/bin/kelvaro-devsim" ]; then
    echo "measuring: the site runbook over SSH, $FLEET devices per site (one run per row)" >&2
    fleet="$(mktemp)"
    "$root/tests/ansible/ansible_lab_test.sh" --timing "$FLEET" "$build/bin/kelvaro-cli" \
        "$build/bin/kelvaro-devsim" "$root/ansible" >"$fleet" 2>&1
    fleet_status=$?
    echo
    if [ "$fleet_status" -eq 0 ]; then
        echo "Fleet: the site runbook (Ansible, real SSH, forks 6), one run each; targets: a $FLEET-device"
        echo "site written <= 6000 ms and found done <= 4000 ms, <= 2 searches per device and run,"
        echo "six sites <= 1.5x one site. Reported, not asserted:"
        sed 's/^/  /' "$fleet"
    elif [ "$fleet_status" -eq 77 ]; then
        echo "Fleet: not measured ($(tail -n 1 "$fleet"))"
    else
        echo "Fleet: the measurement failed:"
        tail -n 20 "$fleet"
        status=1
    fi
    rm -f "$fleet"
fi
exit "$status"
