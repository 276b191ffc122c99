#!/usr/bin/env bash
# Builds a throwaway network of Linux network namespaces, runs one command in its host namespace
# and removes everything again, also when the command fails or the script is interrupted.
#
#   lab.sh [--devices N] [--segment2-devices M] [--host-same-segment] [--sim "ARGS"]...
#          [--devsim PATH] -- COMMAND [ARGS...]
#
#   switch namespace   a bridge per segment joining every other namespace
#   host namespace     segment 1: 198.18.0.1/24 on its first interface, with the default route,
#                      so that 255.255.255.255 leaves through it when nothing else is asked;
#                      segment 2 (with --segment2-devices): 198.18.1.1/24 on a second interface
#                      with --host-same-segment: 198.18.0.2/24 on another interface on segment 1,
#                      which the devices reach through the first one (their neighbour entry for
#                      198.18.0.2 names the first interface's link address, as when both answer
#                      ARP and the first answer wins), so that replies to it arrive on the first
#   device i (1..N)    on segment 1: 198.18.0.(10+i)/24 and, on the same link, 198.18.0.(110+i)/24
#                      the last M devices sit on segment 2: 198.18.1.(10+i)/24 and
#                      198.18.1.(110+i)/24, except the first of them, which holds
#                      198.18.2.(10+i)/24 and 198.18.2.(110+i)/24, outside the host's subnet on
#                      that link, as a factory-fresh device would
#
# The i-th --sim starts the device simulator with ARGS (split like shell words) in device i.
# COMMAND sees KELVARO_LAB=1, KELVARO_LAB_DIR, KELVARO_LAB_HOST_IP, KELVARO_LAB_HOST_IF,
# KELVARO_LAB_DEVICES, KELVARO_LAB_SEGMENT2_DEVICES, with a second segment KELVARO_LAB_HOST_IP2
# and KELVARO_LAB_HOST_IF2, with --host-same-segment KELVARO_LAB_HOST_IP_SAME and
# KELVARO_LAB_HOST_IF_SAME, and for each device KELVARO_LAB_DEV<i>_NS, _IP, _ALT_IP, _SEGMENT
# (1 or 2) and _HOST_IF (the host's interface on its segment); KELVARO_DEVSIM names the
# simulator, and XDG_STATE_HOME and XDG_CACHE_HOME folders of the lab's (the journal, the search
# cache). The exit status is COMMAND's. Without root or `ip netns` the lab cannot be built:
# that is a skip (77) for ctest, but a failure under CI=true, where the lab must run.
#
# Every address is in 198.18.0.0/15, the range set aside for network tests, and no namespace has
# a link to the machine's own network.

set -u

readonly SKIP=77
readonly HOST_IP=198.18.0.1
readonly HOST_IP2=198.18.1.1
readonly HOST_IP_SAME=198.18.0.2
readonly TAG="kv$$"  # short: interface names stay within 15 characters for any PID
readonly SWITCH_NS="${TAG}s"
readonly HOST_NS="${TAG}h"

usage() {
    sed -n '2,/^$/s/^# \{0,1\}//p' "$0" >&2
    exit 2
}

cannot_build() {
    echo "lab.sh: cannot build the lab: $*" >&2
    if [ "${CI:-}" = "true" ]; then
        echo "lab.sh: CI=true, so the lab must run: failing instead of skipping" >&2
        exit 1
    fi
    exit "$SKIP"
}

devices=0
segment2=0
same_segment=0
sims=()
devsim="${KELVARO_DEVSIM:-}"
while [ $# -gt 0 ]; do
    case "$1" in
        --devices) [ $# -ge 2 ] || usage; devices="$2"; shift 2 ;;
        --segment2-devices) [ $# -ge 2 ] || usage; segment2="$2"; shift 2 ;;
        --host-same-segment) same_segment=1; shift ;;
        --sim) [ $# -ge 2 ] || usage; sims+=("$2"); shift 2 ;;
        --devsim) [ $# -ge 2 ] || usage; devsim="$2"; shift 2 ;;
        --) shift; break ;;
        -h|--help) usage ;;
        *) echo "lab.sh: unknown option $1" >&2; usage ;;
    esac
done
[ $# -ge 1 ] || usage
case "$devices" in ''|*[!0-9]*) echo "lab.sh: --devices needs a number" >&2; exit 2 ;; esac
case "$segment2" in
    ''|*[!0-9]*) echo "lab.sh: --segment2-devices needs a number" >&2; exit 2 ;;
esac
[ "${#sims[@]}" -gt "$devices" ] && devices=${#sims[@]}
[ "$segment2" -gt "$devices" ] && devices=$segment2
if [ "$devices" -gt 99 ]; then echo "lab.sh: at most 99 devices" >&2; exit 2; fi

if [ "${#sims[@]}" -gt 0 ] || [ -n "$devsim" ]; then
    if [ -z "$devsim" ] || [ ! -x "$devsim" ]; then
        echo "lab.sh: no device simulator: give --devsim PATH or KELVARO_DEVSIM" >&2
        exit 2
    fi
    devsim="$(cd "$(dirname "$devsim")" && pwd)/$(basename "$devsim")"
fi

[ "$(id -u)" -eq 0 ] || cannot_build "it needs root (network namespaces)"
command -v ip >/dev/null 2>&1 || cannot_build "the 'ip' command (iproute2) is missing"
ip netns list >/dev/null 2>&1 || cannot_build "'ip netns' is not available"

namespaces=()
sim_pids=()
labdir=""
command_pid=""

in_ns() { ip netns exec "$@"; }

teardown() {
    local status=$?
    trap - EXIT INT TERM HUP
    local pid ns _
    if [ -n "$command_pid" ] && kill -TERM "$command_pid" 2>/dev/null; then
        for _ in $(seq 40); do
            kill -0 "$command_pid" 2>/dev/null || break
            sleep 0.05
        done
    fi
    for pid in "${sim_pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    # A simulator ends with status 0 when told to stop. Any other end (a crash, a sanitizer
    # report) is a fault that COMMAND cannot see, so it fails the run, with the simulator's log.
    local i sim_status
    for i in "${!sim_pids[@]}"; do
        wait "${sim_pids[$i]}" 2>/dev/null
        sim_status=$?
        [ "$sim_status" -eq 0 ] && continue
        echo "lab.sh: simulator $((i + 1)) ended with status $sim_status" >&2
        cat "$labdir/dev$((i + 1)).log" >&2
        [ "$status" -eq 0 ] && status=1
    done
    # Whatever COMMAND left running inside the lab goes with it.
    for ns in "${namespaces[@]}"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    done
    for ns in "${namespaces[@]}"; do ip netns delete "$ns" 2>/dev/null; done
    [ -n "$labdir" ] && rm -rf "$labdir"
    exit "$status"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# A lab whose script was killed outright (a ctest time-out) left its namespaces behind; they are
# recognised by the tag of a process that no longer exists.
sweep_stale_labs() {
    local ns pid stale
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do
        [[ "$ns" =~ ^kv([0-9]+)(s|h|d[0-9]+)$ ]] || continue
        pid="${BASH_REMATCH[1]}"
        [ -d "/proc/$pid" ] && continue
        for stale in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$stale" 2>/dev/null; done
        ip netns delete "$ns" 2>/dev/null
    done
}

fail() {
    echo "lab.sh: $*" >&2
    exit 1
}

add_ns() {
    ip netns add "$1" || fail "cannot add namespace $1"
    namespaces+=("$1")
    # IPv4 only: no IPv6 chatter on the lab links, no duplicate-address wait.
    in_ns "$1" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 \
        >/dev/null 2>&1 || true
    ip -n "$1" link set lo up || fail "cannot raise lo in $1"
}

wait_link_up() {
    local _
    for _ in $(seq 100); do
        ip -n "$1" link show dev "$2" 2>/dev/null | grep -q 'LOWER_UP' && return 0
        sleep 0.05
    done
    fail "link $2 in $1 did not come up"
}

sweep_stale_labs
labdir="$(mktemp -d "${TMPDIR:-/tmp}/kelvaro-lab.XXXXXX")" || fail "cannot make a temporary folder"
chmod 755 "$labdir"

add_ns "$SWITCH_NS"
segments=1
[ "$segment2" -gt 0 ] && segments=2
for segment in $(seq "$segments"); do
    ip -n "$SWITCH_NS" link add "br$segment" type bridge forward_delay 0 stp_state 0 ||
        fail "cannot add a bridge"
    ip -n "$SWITCH_NS" link set "br$segment" up
done

# Joins namespace $1 to segment $2's bridge through a veth pair: $3 inside the namespace, $4 on
# the bridge.
attach() {
    ip -n "$SWITCH_NS" link add "$4" type veth peer name "$3" netns "$1" ||
        fail "cannot add link $3"
    ip -n "$SWITCH_NS" link set "$4" master "br$2" up || fail "cannot attach $4"
    ip -n "$1" link set "$3" up || fail "cannot raise $3"
}

add_ns "$HOST_NS"
# As a desktop has it (loose reverse-path filter), and not whatever the machine running the lab
# has: a factory-fresh device answers from outside the host's subnets.
in_ns "$HOST_NS" sysctl -qw net.ipv4.conf.all.rp_filter=2 net.ipv4.conf.default.rp_filter=2 \
    >/dev/null || fail "cannot set the reverse-path filter"
attach "$HOST_NS" 1 "${TAG}h0" "${TAG}p0"
ip -n "$HOST_NS" addr add "$HOST_IP/24" dev "${TAG}h0"
ip -n "$HOST_NS" route add default dev "${TAG}h0"
wait_link_up "$HOST_NS" "${TAG}h0"
host_if=("" "${TAG}h0" "${TAG}h1")

export KELVARO_LAB=1 KELVARO_LAB_DIR="$labdir" KELVARO_LAB_HOST_IP="$HOST_IP"
# Writes in the lab go to simulated devices: their journal and the search cache stay in the lab,
# out of the real home.
export XDG_STATE_HOME="$labdir/state" XDG_CACHE_HOME="$labdir/cache"
export KELVARO_LAB_HOST_IF="${TAG}h0" KELVARO_LAB_DEVICES="$devices"
export KELVARO_LAB_SEGMENT2_DEVICES="$segment2"
if [ "$segment2" -gt 0 ]; then
    attach "$HOST_NS" 2 "${TAG}h1" "${TAG}q0"
    ip -n "$HOST_NS" addr add "$HOST_IP2/24" dev "${TAG}h1"
    wait_link_up "$HOST_NS" "${TAG}h1"
    export KELVARO_LAB_HOST_IP2="$HOST_IP2" KELVARO_LAB_HOST_IF2="${TAG}h1"
fi
if [ "$same_segment" -eq 1 ]; then
    attach "$HOST_NS" 1 "${TAG}h2" "${TAG}r0"
    ip -n "$HOST_NS" addr add "$HOST_IP_SAME/24" dev "${TAG}h2"
    wait_link_up "$HOST_NS" "${TAG}h2"
    export KELVARO_LAB_HOST_IP_SAME="$HOST_IP_SAME" KELVARO_LAB_HOST_IF_SAME="${TAG}h2"
    first_mac="$(in_ns "$HOST_NS" cat "/sys/class/net/${TAG}h0/address")" ||
        fail "cannot read the link address of ${TAG}h0"
fi
[ -n "$devsim" ] && export KELVARO_DEVSIM="$devsim"

first_on_segment2=$((devices - segment2 + 1))
for i in $(seq "$devices"); do
    ns="${TAG}d$i"
    if [ "$i" -lt "$first_on_segment2" ]; then
        segment=1 net=198.18.0
    elif [ "$i" -eq "$first_on_segment2" ]; then
        segment=2 net=198.18.2
    else
        segment=2 net=198.18.1
    fi
    ip_main="$net.$((10 + i))"
    ip_alt="$net.$((110 + i))"
    add_ns "$ns"
    attach "$ns" "$segment" "${TAG}d$i" "${TAG}p$i"
    ip -n "$ns" addr add "$ip_main/24" dev "${TAG}d$i"
    ip -n "$ns" addr add "$ip_alt/24" dev "${TAG}d$i"
    ip -n "$ns" route add default dev "${TAG}d$i"
    wait_link_up "$ns" "${TAG}d$i"
    if [ "$same_segment" -eq 1 ] && [ "$segment" -eq 1 ]; then
        ip -n "$ns" neigh replace "$HOST_IP_SAME" lladdr "$first_mac" dev "${TAG}d$i" \
            nud permanent || fail "cannot pin the neighbour entry of $HOST_IP_SAME in $ns"
    fi
    export "KELVARO_LAB_DEV${i}_NS=$ns" "KELVARO_LAB_DEV${i}_IP=$ip_main" \
        "KELVARO_LAB_DEV${i}_ALT_IP=$ip_alt" "KELVARO_LAB_DEV${i}_SEGMENT=$segment" \
        "KELVARO_LAB_DEV${i}_HOST_IF=${host_if[$segment]}"
done

for i in $(seq "${#sims[@]}"); do
    eval "sim_args=(${sims[$((i - 1))]})" || fail "cannot read --sim \"${sims[$((i - 1))]}\""
    ready="$labdir/dev$i.ready"
    alt_ip_var="KELVARO_LAB_DEV${i}_ALT_IP"
    # A plain command, not in_ns: $! is then the simulator itself, which the stop signal reaches
    # and whose exit status teardown reads.
    # shellcheck disable=SC2154  # sim_args is set by the eval above
    ip netns exec "${TAG}d$i" "$devsim" "${sim_args[@]}" --record "$labdir/dev$i.rec" \
        --search-log "$labdir/dev$i.searches" --ready-file "$ready" \
        --alt-ip "${!alt_ip_var}" 2>"$labdir/dev$i.log" &
    sim_pids+=("$!")
    for _ in $(seq 200); do
        [ -e "$ready" ] && break
        kill -0 "$!" 2>/dev/null || { cat "$labdir/dev$i.log" >&2; fail "simulator $i ended"; }
        sleep 0.05
    done
    [ -e "$ready" ] || fail "simulator $i did not become ready"
done

# In the background so that a signal to this script tears the lab down at once rather than after
# COMMAND; stdin is handed on explicitly because a background job would get /dev/null.
exec 3<&0
in_ns "$HOST_NS" "$@" <&3 3<&- &
command_pid=$!
wait "$command_pid" 2>/dev/null
