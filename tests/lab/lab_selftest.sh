#!/usr/bin/env bash
# shellcheck disable=SC2016  # the commands run inside the lab expand its variables there
# lab.sh itself: the command sees the network it was promised, its exit status comes back, and
# nothing of the lab is left afterwards, also when lab.sh is stopped by a signal.
#
#   lab_selftest.sh KELVARO_DEVSIM

set -u
here="$(cd "$(dirname "$0")" && pwd)"
lab="$here/../../tools/lab/lab.sh"
devsim="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# shellcheck source=../support/check.sh
. "$here/../support/check.sh"

lab_left() { ip netns list | awk '{print $1}' | grep -E "^$1(s|h|d[0-9]+)\$"; }

# The command reports what it sees, then fails on purpose.
"$lab" --devsim "$devsim" --devices 2 --sim "--mac 00:00:00:00:00:01" -- bash -c '
    echo "tag=${KELVARO_LAB_DEV1_NS%d1}"
    echo "dir=$KELVARO_LAB_DIR"
    echo "env=$KELVARO_LAB $KELVARO_LAB_HOST_IP $KELVARO_LAB_DEVICES $KELVARO_LAB_DEV2_IP $KELVARO_LAB_DEV2_ALT_IP"
    echo "sim=$([ -s "$KELVARO_LAB_DIR/dev1.ready" ] && echo ready)"
    echo "links=$(ip -o link show | grep -vc " lo:")"
    echo "host=$(ip -o -4 addr show | grep -v " lo " | awk "{print \$4}")"
    echo "route=$(ip route show default)"
    echo "dev2=$(ip -n "$KELVARO_LAB_DEV2_NS" -o -4 addr show | grep -v " lo " | awk "{print \$4}" | tr "\n" " ")"
    echo "ipv6=$(cat /proc/sys/net/ipv6/conf/all/disable_ipv6 2>/dev/null || echo 1)"
    exit 3' >"$work/seen" 2>"$work/errors"
status=$?
if [ "$status" -eq 77 ]; then
    cat "$work/errors" >&2
    exit 77
fi
cat "$work/errors"
seen() { sed -n "s/^$1=//p" "$work/seen"; }

check "the command's exit status comes back" "[ $status -eq 3 ]"
check "the lab environment is set" \
    "[ '$(seen env)' = '1 198.18.0.1 2 198.18.0.12 198.18.0.112' ]"
check "the simulator was ready before the command ran" "[ '$(seen sim)' = ready ]"
check "the host namespace has one link besides lo" "[ '$(seen links)' = 1 ]"
check "the host has 198.18.0.1/24" "[ '$(seen host)' = 198.18.0.1/24 ]"
check "broadcasts leave through the lab link" "[[ '$(seen route)' == 'default dev '* ]]"
check "device 2 has both of its addresses" "[ '$(seen dev2)' = '198.18.0.12/24 198.18.0.112/24 ' ]"
check "IPv6 is off in the lab" "[ '$(seen ipv6)' = 1 ]"
tag="$(seen tag)"
check "the namespaces are gone afterwards" "[ -n '$tag' ] && [ -z \"\$(lab_left '$tag')\" ]"
check "the lab folder is gone afterwards" "[ -n '$(seen dir)' ] && [ ! -e '$(seen dir)' ]"

# Two segments: the last two of three devices behind the host's second interface.
"$lab" --devsim "$devsim" --devices 3 --segment2-devices 2 -- bash -c '
    echo "env=$KELVARO_LAB_SEGMENT2_DEVICES $KELVARO_LAB_HOST_IP2 $KELVARO_LAB_DEV1_SEGMENT $KELVARO_LAB_DEV2_SEGMENT $KELVARO_LAB_DEV3_SEGMENT"
    echo "ifs=$KELVARO_LAB_HOST_IF $KELVARO_LAB_HOST_IF2 $KELVARO_LAB_DEV1_HOST_IF $KELVARO_LAB_DEV2_HOST_IF $KELVARO_LAB_DEV3_HOST_IF"
    echo "links=$(ip -o link show | grep -vc " lo:")"
    echo "host=$(ip -o -4 addr show | grep -v " lo " | awk "{print \$2, \$4}" | tr "\n" " ")"
    echo "route=$(ip route show default)"
    echo "rp=$(cat /proc/sys/net/ipv4/conf/$KELVARO_LAB_HOST_IF2/rp_filter)"
    for i in 1 2 3; do
        ns="KELVARO_LAB_DEV${i}_NS"
        echo "dev$i=$(ip -n "${!ns}" -o -4 addr show | grep -v " lo " | awk "{print \$4}" | tr "\n" " ")"
    done' >"$work/seen2" 2>"$work/errors2"
status=$?
cat "$work/errors2"
seen2() { sed -n "s/^$1=//p" "$work/seen2"; }
read -r if1 if2 dev1_if dev2_if dev3_if <<<"$(seen2 ifs)"
check "a two-segment lab runs its command" "[ $status -eq 0 ]"
check "the environment names the segments" "[ '$(seen2 env)' = '2 198.18.1.1 1 2 2' ]"
check "each device names the host interface of its segment" \
    "[ -n '$if1' ] && [ -n '$if2' ] && [ '$dev1_if' = '$if1' ] && [ '$dev2_if' = '$if2' ] && [ '$dev3_if' = '$if2' ]"
check "the host namespace has two links besides lo" "[ '$(seen2 links)' = 2 ]"
check "the host has 198.18.0.1/24 and 198.18.1.1/24" \
    "[ '$(seen2 host)' = '$if1 198.18.0.1/24 $if2 198.18.1.1/24 ' ]"
check "the default route is on the first interface" "[[ '$(seen2 route)' == 'default dev $if1 '* ]]"
check "the reverse-path filter is loose" "[ '$(seen2 rp)' = 2 ]"
check "device 1 stays on segment 1" "[ '$(seen2 dev1)' = '198.18.0.11/24 198.18.0.111/24 ' ]"
check "device 2 lies outside the host's subnet on segment 2" \
    "[ '$(seen2 dev2)' = '198.18.2.12/24 198.18.2.112/24 ' ]"
check "device 3 is in the host's subnet on segment 2" \
    "[ '$(seen2 dev3)' = '198.18.1.13/24 198.18.1.113/24 ' ]"

# A simulator that ends abnormally while the command runs (a crash, a sanitizer report) fails
# the run even though the command succeeds.
"$lab" --devsim "$devsim" --sim "" -- bash -c '
    kill -USR2 $(ip netns pids "$KELVARO_LAB_DEV1_NS")
    while [ -n "$(ip netns pids "$KELVARO_LAB_DEV1_NS")" ]; do sleep 0.05; done' \
    >/dev/null 2>"$work/crash"
status=$?
check "a simulator that ended abnormally fails the run" \
    "[ $status -ne 0 ] && grep -q 'simulator 1 ended with status' '$work/crash'"

# Stopped from outside while its command runs.
"$lab" --devsim "$devsim" --sim "" -- sleep 60 &
lab_pid=$!
for _ in $(seq 100); do
    [ -n "$(lab_left "kv$lab_pid")" ] && [ -n "$(ip netns pids "kv${lab_pid}d1" 2>/dev/null)" ] &&
        break
    sleep 0.1
done
kill -TERM "$lab_pid"
wait "$lab_pid"
status=$?
check "a stopped lab reports the signal" "[ $status -eq 143 ]"
check "a stopped lab leaves no namespace" "[ -z \"\$(lab_left 'kv$lab_pid')\" ]"

checks_passed
