#!/usr/bin/env bash
# The site runbook (kelvaro.lan.site) over real SSH, in a throwaway lab of network namespaces:
#
#   controller   198.18.100.1/30 (to site_a), 198.18.100.5/30 (to site_b); runs ansible-playbook
#   site_a       198.18.100.2/30 on wan0; 198.18.10.1/24 on seg0, a bridge to its devices;
#                runs sshd and, in the SSH sessions, kelvaro-cli from its unpacked package
#   site_b       198.18.100.6/30 on wan0; 198.18.20.1/24 on seg0
#   devices      one namespace and one kelvaro-devsim each on a site's bridge, 198.18.S.(10+i)/24
#
# sshd is started by this script with a host key and an authorised key made for the run, in its
# own folder (the machine's /etc/ssh and ~/.ssh are neither read nor written); the controller
# checks the host keys against a known-hosts file of the run's own. ssh goes to 198.18.x only.
#
#   ansible_lab_test.sh KELVARO-CLI.deb KELVARO_DEVSIM COLLECTIONS_PATH
#       site_a: a device to change, one already at its values, a write-protected one, and a MAC
#       address in the plan that no device has; site_b: two devices to change (one keeping its
#       gateway). Runs --check --diff, a first run and a second run, and checks the facts, the
#       results, the simulators' logs (no Config request where none may go) and the devices'
#       values found by a search of their own.
#   ansible_lab_test.sh --timing N KELVARO-CLI.deb KELVARO_DEVSIM COLLECTIONS_PATH
#       N devices per site, all in the plan: prints the playbook's wall time for both sites
#       against site_a alone, for a run that writes every device and one that finds them done.
#
# Without root, `ip netns`, sshd or Ansible this is a skip (77), except under CI=true.

set -u

readonly TAG="ka$$"  # short: namespace names stay apart from tools/lab/lab.sh's kv<pid>

timing=0
if [ "${1:-}" = "--timing" ]; then
    timing="${2:?--timing needs a number of devices}"
    shift 2
fi
[ $# -eq 3 ] || { sed -n '2,/^$/s/^# \{0,1\}//p' "$0" >&2; exit 2; }
cli_deb="$(readlink -f "$1")"
devsim="$(readlink -f "$2")"
collections="$(readlink -f "$3")"

# shellcheck source=../support/gate.sh
. "$(dirname "$0")/../support/gate.sh"

[ "$(id -u)" -eq 0 ] || cannot_run "it needs root (network namespaces)"
command -v ip >/dev/null 2>&1 || cannot_run "the 'ip' command (iproute2) is missing"
ip netns list >/dev/null 2>&1 || cannot_run "'ip netns' is not available"
for tool in /usr/sbin/sshd ssh ssh-keygen ansible-playbook jq dpkg-deb /usr/bin/python3; do
    command -v "$tool" >/dev/null 2>&1 || cannot_run "needs $tool (scripts/install-deps.sh)"
done
[ -f "$cli_deb" ] || { echo "ansible_lab_test.sh: no package $cli_deb" >&2; exit 1; }
[ -x "$devsim" ] || { echo "ansible_lab_test.sh: no simulator $devsim" >&2; exit 1; }
[ -d "$collections/ansible_collections/kelvaro/lan" ] ||
    { echo "ansible_lab_test.sh: no kelvaro.lan in $collections" >&2; exit 1; }

namespaces=()
pids=()
work=""

teardown() {
    local status=$?
    trap - EXIT INT TERM HUP
    local pid ns
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    for ns in "${namespaces[@]}"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    done
    for ns in "${namespaces[@]}"; do ip netns delete "$ns" 2>/dev/null; done
    [ -n "$work" ] && rm -rf "$work"
    exit "$status"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# shellcheck source=../support/check.sh
. "$(dirname "$0")/../support/check.sh"
# A failure of the set-up ends the run (the checks themselves count with check).
fail() {
    echo "ansible_lab_test.sh: $*" >&2
    exit 1
}

# A run killed outright (a ctest time-out) left its namespaces behind; they are known by the tag
# of a process that no longer exists.
for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do
    [[ "$ns" =~ ^ka([0-9]+)[a-z][0-9]*$ ]] || continue
    [ -d "/proc/${BASH_REMATCH[1]}" ] && continue
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    ip netns delete "$ns" 2>/dev/null
done

work="$(mktemp -d "${TMPDIR:-/tmp}/kelvaro-ansible-lab.XXXXXX")" || fail "no temporary folder"
chmod 700 "$work"

add_ns() {
    ip netns add "$1" || fail "cannot add namespace $1"
    namespaces+=("$1")
    ip netns exec "$1" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 \
        net.ipv6.conf.default.disable_ipv6=1 >/dev/null 2>&1 || true
    ip -n "$1" link set lo up || fail "cannot raise lo in $1"
}

wait_for() {  # DESCRIPTION COMMAND...: up to 10 s
    local description="$1"
    shift
    for _ in $(seq 200); do
        "$@" && return 0
        sleep 0.05
    done
    fail "$description did not happen within 10 s"
}

link_up() { ip -n "$1" link show dev "$2" 2>/dev/null | grep -q 'LOWER_UP'; }

controller="${TAG}c"
add_ns "$controller"

# --- The package, unpacked as tests/package/package_lab_test.sh does; its bin goes on the PATH
# of the SSH sessions.
package="$work/package"
dpkg-deb -x "$cli_deb" "$package" || fail "cannot unpack $cli_deb"
[ -x "$package/usr/bin/kelvaro-cli" ] || fail "$cli_deb holds no usr/bin/kelvaro-cli"

# --- SSH keys made for this run.
keys="$work/ssh"
mkdir -m 700 "$keys"
ssh-keygen -q -t ed25519 -N '' -C "kelvaro-ansible-lab controller" -f "$keys/controller" ||
    fail "cannot make the controller's key"
# Only the controller's address may use the key.
echo "from=\"198.18.100.1,198.18.100.5\" $(cat "$keys/controller.pub")" >"$keys/authorized_keys"
: >"$keys/known_hosts"
# sshd wants its privilege separation folder; the openssh-server package makes it at boot.
[ -d /run/sshd ] || mkdir -m 755 /run/sshd || fail "cannot make /run/sshd"

# site NAME LETTER WAN_NET(last octet of the controller's end) SEGMENT(third octet) DEVICES...
# Each DEVICE is a --sim argument string for kelvaro-devsim.
declare -A site_ns site_address
add_site() {
    local name="$1" letter="$2" wan="$3" segment="$4"
    shift 4
    local ns="${TAG}${letter}"
    local here="198.18.100.$((wan + 1))"
    add_ns "$ns"
    site_ns[$name]="$ns"
    site_address[$name]="$here"
    # The lab link to the controller.
    ip -n "$controller" link add "to-$letter" type veth peer name wan0 netns "$ns" ||
        fail "cannot link $name"
    ip -n "$controller" addr add "198.18.100.$wan/30" dev "to-$letter"
    ip -n "$controller" link set "to-$letter" up
    ip -n "$ns" addr add "$here/30" dev wan0
    ip -n "$ns" link set wan0 up
    # The devices' segment: a bridge in the site's namespace.
    ip -n "$ns" link add seg0 type bridge forward_delay 0 stp_state 0 || fail "no bridge"
    ip -n "$ns" addr add "198.18.$segment.1/24" dev seg0
    ip -n "$ns" link set seg0 up
    ip netns exec "$ns" sysctl -qw net.ipv4.conf.all.rp_filter=2 \
        net.ipv4.conf.default.rp_filter=2 >/dev/null || fail "cannot set rp_filter"
    local i=0 sim device
    for sim in "$@"; do
        i=$((i + 1))
        device="${ns}$i"
        add_ns "$device"
        ip -n "$ns" link add "port$i" type veth peer name eth0 netns "$device" ||
            fail "cannot add device $i of $name"
        ip -n "$ns" link set "port$i" master seg0 up
        ip -n "$device" addr add "198.18.$segment.$((10 + i))/24" dev eth0
        ip -n "$device" link set eth0 up
        ip -n "$device" route add default dev eth0
        wait_for "link of device $i of $name" link_up "$device" eth0
        # shellcheck disable=SC2086  # the --sim string is split into its words
        ip netns exec "$device" "$devsim" $sim --ready-file "$work/$name.$i.ready" \
            2>"$work/$name.$i.log" &
        pids+=("$!")
    done
    for i in $(seq "$#"); do
        wait_for "simulator $i of $name ready" test -e "$work/$name.$i.ready"
    done
    wait_for "the link to $name" link_up "$ns" wan0

    # sshd for the site, on the lab address only.
    local home="$work/$name-home"
    mkdir -m 700 "$home"
    ssh-keygen -q -t ed25519 -N '' -C "kelvaro-ansible-lab $name" -f "$keys/$name-host" ||
        fail "cannot make $name's host key"
    echo "$here $(cut -d' ' -f1,2 "$keys/$name-host.pub")" >>"$keys/known_hosts"
    cat >"$keys/$name-sshd_config" <<CONFIG
ListenAddress $here:22
HostKey $keys/$name-host
PidFile $work/$name-sshd.pid
AuthorizedKeysFile $keys/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
UsePAM no
# The keys lie in this run's folder below ${TMPDIR:-/tmp}, which other users may write to; the
# folder itself is root's alone (mode 700).
StrictModes no
PermitUserEnvironment no
AllowTcpForwarding no
X11Forwarding no
Subsystem sftp internal-sftp
# The sessions run the packaged kelvaro-cli, and keep its journal, its cache and Ansible's files
# in the run's folder, not in root's home.
SetEnv PATH=$package/usr/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=$home XDG_STATE_HOME=$home/state XDG_CACHE_HOME=$home/cache
CONFIG
    ip netns exec "$ns" /usr/sbin/sshd -t -f "$keys/$name-sshd_config" ||
        fail "sshd refuses the configuration of $name"
    ip netns exec "$ns" /usr/sbin/sshd -D -e -f "$keys/$name-sshd_config" \
        2>"$work/$name-sshd.log" &
    pids+=("$!")
    wait_for "sshd of $name listening" sh -c \
        "ip netns exec '$ns' ss -ltnH 'sport = :22' | grep -q '$here:22'"
}

# One device's --sim words: MAC and its after-reboot address, mask, gateway; extra words after.
device() {
    local mac="$1" ip="$2" gateway="$3"
    shift 3
    echo "--mac $mac --version 3.7 --saved-ip $ip --saved-mask 255.255.255.0" \
        "--saved-gateway $gateway --current-ip $ip --current-mask 255.255.255.0" \
        "--current-gateway $gateway $*"
}

# The inventory: the example's shape, with the lab's addresses and keys.
write_inventory() {  # SITE...: host_vars are written per site by the caller
    {
        echo "kelvaro_sites:"
        echo "  hosts:"
        local name
        for name in "$@"; do
            echo "    $name:"
            echo "      ansible_host: ${site_address[$name]}"
        done
        echo "  vars:"
        echo "    ansible_user: root"
        echo "    ansible_python_interpreter: /usr/bin/python3"
        echo "    ansible_ssh_private_key_file: $keys/controller"
        echo "    ansible_ssh_common_args: >-"
        echo "      -F /dev/null -o UserKnownHostsFile=$keys/known_hosts"
        echo "      -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes"
        echo "      -o IdentitiesOnly=yes -o ConnectTimeout=10"
        echo "    kelvaro_interfaces: [seg0]"
    } >"$work/inventory/hosts.yml"
}

# The example playbook, then a play that keeps each site's facts and results for the checks
# (registered values stay in hostvars also for a site that failed).
cat >"$work/record.yml" <<PLAYBOOK
- name: The site runbook
  ansible.builtin.import_playbook: kelvaro.lan.site

- name: Record what every site reported
  hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - name: One file per site
      ansible.builtin.copy:
        dest: "{{ record_dir }}/{{ item }}.json"
        content: >-
          {{ {'devices': hostvars[item].kelvaro_devices | default(None),
              'written': hostvars[item].kelvaro_written | default(None)} | to_json }}
        mode: "0600"
      loop: "{{ groups['kelvaro_sites'] }}"
      check_mode: false
      diff: false
PLAYBOOK

mkdir -p "$work/inventory/host_vars" "$work/controller"
run_playbook() {  # RUN_NAME ANSIBLE-PLAYBOOK-OPTIONS...: output in $work/RUN_NAME.log
    local run="$1"
    shift
    mkdir -p "$work/results/$run"
    # HOME too: the local record play's temporary files go below it, not below root's home.
    ip netns exec "$controller" env HOME="$work/controller" \
        ANSIBLE_COLLECTIONS_PATH="$collections" ANSIBLE_HOME="$work/controller/home" \
        ANSIBLE_LOCAL_TEMP="$work/controller/tmp" \
        ANSIBLE_SSH_CONTROL_PATH_DIR="$work/controller/cp" ANSIBLE_PIPELINING=1 \
        ANSIBLE_HOST_KEY_CHECKING=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_NOCOLOR=1 \
        ANSIBLE_FORKS=5 ANSIBLE_DEPRECATION_WARNINGS=0 \
        /usr/bin/python3 "$(command -v ansible-playbook)" -i "$work/inventory" \
        -e "record_dir=$work/results/$run" "$@" "$work/record.yml" >"$work/$run.log" 2>&1
}

# The devices as a search of the test's own from a site finds them, through the package's
# kelvaro-cli.
search_site() {  # SITE: JSON array on stdout
    local name="$1" home="$work/$1-home"
    ip netns exec "${site_ns[$name]}" env HOME="$home" XDG_STATE_HOME="$home/state" \
        XDG_CACHE_HOME="$home/cache" "$package/usr/bin/kelvaro-cli" search --interface seg0 \
        --format json 2>/dev/null
}

config_requests() {  # SITE: Config requests the site's simulators logged, all told
    cat "$work/$1".*.log | grep -c 'Config request'
}

# ================================================================================= timing ====
if [ "$timing" -gt 0 ]; then
    for name in site_a site_b; do
        segment=10
        [ "$name" = site_b ] && segment=20
        letter="${name#site_}"
        sims=()
        plan="$work/inventory/host_vars/$name.yml"
        echo "kelvaro_plan:" >"$plan"
        for i in $(seq "$timing"); do
            mac="$(printf '02:00:00:%02X:%02X:%02X' "$segment" $((i / 256)) $((i % 256)))"
            sims+=("$(device "$mac" "198.18.$segment.$((10 + i))" "198.18.$segment.1")")
            echo "  - {mac: \"$mac\", ip: 198.18.$segment.$((100 + i)), mask: 255.255.255.0}" \
                >>"$plan"
        done
        add_site "$name" "$letter" "$([ "$name" = site_a ] && echo 1 || echo 5)" "$segment" \
            "${sims[@]}"
    done
    write_inventory site_a site_b
    measure() {  # DESCRIPTION OPTIONS...
        local start end status run="run$((++runs))"
        start="$(date +%s%N)"
        run_playbook "$run" "${@:2}"
        status=$?
        end="$(date +%s%N)"
        printf '%-26s %6d ms (status %d)\n' "$1" $(((end - start) / 1000000)) "$status"
    }
    runs=0
    replan() {  # FIRST_OCTET: every device of both sites to 198.18.S.(FIRST_OCTET + i)
        local name segment plan i mac
        for name in site_a site_b; do
            segment=10
            [ "$name" = site_b ] && segment=20
            plan="$work/inventory/host_vars/$name.yml"
            echo "kelvaro_plan:" >"$plan"
            for i in $(seq "$timing"); do
                mac="$(printf '02:00:00:%02X:%02X:%02X' "$segment" $((i / 256)) $((i % 256)))"
                echo "  - {mac: \"$mac\", ip: 198.18.$segment.$(($1 + i)), mask: 255.255.255.0}" \
                    >>"$plan"
            done
        done
    }
    echo "playbook wall time, $timing devices per site, all in the plan:"
    measure "site_a alone, writes" --limit site_a
    measure "site_a alone, all done" --limit site_a
    replan 150
    measure "both sites, writes"
    measure "both sites, all done"
    grep -h 'changed=' "$work"/*.log | sed 's/^/      /'
    exit 0
fi

# ================================================================================== test ====
readonly A1=02:00:00:0A:00:01 A2=02:00:00:0A:00:02 A3=02:00:00:0A:00:03 A9=02:00:00:0A:00:09
readonly B1=02:00:00:0B:00:01 B2=02:00:00:0B:00:02
protected="--capabilities 0x20 --saved-flags 0x20 --ignore-writes-while-protected"
add_site site_a a 1 10 \
    "$(device $A1 198.18.10.11 198.18.10.1)" \
    "$(device $A2 198.18.10.12 198.18.10.1)" \
    "$(device $A3 198.18.10.13 198.18.10.1 "$protected")"
add_site site_b b 5 20 \
    "$(device $B1 198.18.20.11 198.18.20.1)" \
    "$(device $B2 198.18.20.12 198.18.20.1)"
write_inventory site_a site_b
cat >"$work/inventory/host_vars/site_a.yml" <<PLAN
kelvaro_plan:
  - {mac: "$A1", ip: 198.18.10.51, mask: 255.255.255.0, gateway: 198.18.10.1}
  - {mac: "$A2", ip: 198.18.10.12, mask: 255.255.255.0, gateway: 198.18.10.1}
  - {mac: "$A3", ip: 198.18.10.53, mask: 255.255.255.0, gateway: 198.18.10.1}
  - {mac: "$A9", ip: 198.18.10.59, mask: 255.255.255.0, gateway: 198.18.10.1}
PLAN
# Other spellings of the MAC addresses, and a row without a gateway.
cat >"$work/inventory/host_vars/site_b.yml" <<PLAN
kelvaro_plan:
  - {mac: "02-00-00-0b-00-01", ip: 198.18.20.51, mask: 255.255.255.0, gateway: 198.18.20.1}
  - {mac: "02:00:00:0b:00:02", ip: 198.18.20.52, mask: 255.255.255.0}
PLAN

show_log() { sed 's/^/      /' "$work/$1.log"; }

# The record of one run: jq FILTER over a site's JSON.
record() { jq -c "$3" "$work/results/$1/$2.json"; }
# The result of the plan row with MAC (as the plan spells it) in a run's record.
row() {  # RUN SITE MAC FILTER
    record "$1" "$2" ".written.results[] | select(.item.mac == \"$3\") | $4"
}
outcomes() {  # RUN SITE: [mac, changed, failed, result] of every row
    record "$1" "$2" '[.written.results[] | [.item.mac, .changed, (.failed // false), .result]]'
}
# A failed row's message is kelvaro-cli's stderr, less the warnings: each of its lines is one.
message_is_stderr() {  # RUN SITE MAC
    local message stderr line
    message="$(row "$1" "$2" "$3" '.msg // ""' | jq -r .)"
    stderr="$(row "$1" "$2" "$3" '.stderr // ""' | jq -r .)"
    [ -n "$message" ] || return 1
    while IFS= read -r line; do
        grep -qxF -e "$line" <<<"$stderr" || return 1
    done <<<"$message"
}

echo "--- check mode with --diff"
run_playbook check --check --diff
check_status=$?
show_log check
check "the check run fails for site_a's undoable rows only (status $check_status)" \
    "[ $check_status -eq 2 ] && grep -q 'site_a .*failed=1' '$work/check.log' &&
     grep -q 'site_b .*failed=0' '$work/check.log'"
check "site_a's facts list exactly its devices" \
    "[ \"\$(record check site_a '[.devices[].mac]')\" = '[\"02-00-00-0A-00-01\",\"02-00-00-0A-00-02\",\"02-00-00-0A-00-03\"]' ]"
check "site_b's facts list exactly its devices" \
    "[ \"\$(record check site_b '[.devices[].mac]')\" = '[\"02-00-00-0B-00-01\",\"02-00-00-0B-00-02\"]' ]"
check "site_a: would change $A1, leave $A2, fail $A3 (protected) and $A9 (absent)" \
    "[ \"\$(outcomes check site_a)\" = '[[\"$A1\",true,false,\"would_write\"],[\"$A2\",false,false,\"unchanged\"],[\"$A3\",false,true,\"write_protected\"],[\"$A9\",false,true,\"not_found\"]]' ]"
check "site_b: would change both devices" \
    "[ \"\$(outcomes check site_b)\" = '[[\"02-00-00-0b-00-01\",true,false,\"would_write\"],[\"02:00:00:0b:00:02\",true,false,\"would_write\"]]' ]"
check "the diff of $A1: after-reboot values as found, and as planned" \
    "[ \"\$(row check site_a $A1 '.diff | [.before.ip, .after.ip, .after.mask, .after.gateway]')\" = '[\"198.18.10.11\",\"198.18.10.51\",\"255.255.255.0\",\"198.18.10.1\"]' ]"
check "the diff of a row without a gateway keeps the device's" \
    "[ \"\$(row check site_b 02:00:00:0b:00:02 '.diff | [.before.gateway, .after.gateway, .after.ip]')\" = '[\"198.18.20.1\",\"198.18.20.1\",\"198.18.20.52\"]' ]"
check "ansible-playbook shows the diffs" \
    "grep -qxF -e '+    \"ip\": \"198.18.10.51\",' '$work/check.log' &&
     grep -qxF -e '-    \"ip\": \"198.18.10.11\",' '$work/check.log'"
for mac in $A3 $A9; do
    check "$mac fails its task with kelvaro-cli's message" "message_is_stderr check site_a $mac"
done
check "the write-protected device's message says how to lift the protection" \
    "row check site_a $A3 .msg | grep -q 'lift'"
check "each site's summary is printed" \
    "grep -q '3 device(s) found; plan of 4: 1 to change, 1 unchanged, 2 failed' '$work/check.log' &&
     grep -q '2 device(s) found; plan of 2: 2 to change, 0 unchanged, 0 failed' '$work/check.log'"
check "no simulator of site_a received a Config request" "[ \"\$(config_requests site_a)\" = 0 ]"
check "no simulator of site_b received a Config request" "[ \"\$(config_requests site_b)\" = 0 ]"

echo "--- first run"
run_playbook first
first_status=$?
show_log first
check "the first run fails for site_a's undoable rows only (status $first_status)" \
    "[ $first_status -eq 2 ] && grep -q 'site_a .*failed=1' '$work/first.log' &&
     grep -q 'site_b .*failed=0' '$work/first.log'"
check "site_a: $A1 changed and verified, $A2 unchanged, $A3 and $A9 failed" \
    "[ \"\$(outcomes first site_a)\" = '[[\"$A1\",true,false,\"verified\"],[\"$A2\",false,false,\"unchanged\"],[\"$A3\",false,true,\"write_protected\"],[\"$A9\",false,true,\"not_found\"]]' ]"
check "site_b: both devices changed and verified" \
    "[ \"\$(outcomes first site_b)\" = '[[\"02-00-00-0b-00-01\",true,false,\"verified\"],[\"02:00:00:0b:00:02\",true,false,\"verified\"]]' ]"
# journal_id is kelvaro-cli's: a string once its journal keeps the write, else null.
check "a written row returns verified, rc 0, the device as found and as verified, journal_id" \
    "[ \"\$(row first site_a $A1 '[.verified, .rc, .device.after_reboot_ip, .verified_device.after_reboot_ip, (.journal_id | type | IN(\"string\", \"null\"))]')\" = '[true,0,\"198.18.10.11\",\"198.18.10.51\",true]' ]"
for mac in $A3 $A9; do
    check "$mac fails its task with kelvaro-cli's message" "message_is_stderr first site_a $mac"
done
search_site site_a >"$work/site_a.after.json"
search_site site_b >"$work/site_b.after.json"
after() { jq -c "[.[] | [.mac, .after_reboot_ip, .after_reboot_mask, .after_reboot_gateway]]" "$work/$1.after.json"; }
check "site_a's devices hold the planned values; the protected one kept its own" \
    "[ \"\$(after site_a)\" = '[[\"02-00-00-0A-00-01\",\"198.18.10.51\",\"255.255.255.0\",\"198.18.10.1\"],[\"02-00-00-0A-00-02\",\"198.18.10.12\",\"255.255.255.0\",\"198.18.10.1\"],[\"02-00-00-0A-00-03\",\"198.18.10.13\",\"255.255.255.0\",\"198.18.10.1\"]]' ]"
check "site_b's devices hold the planned values" \
    "[ \"\$(after site_b)\" = '[[\"02-00-00-0B-00-01\",\"198.18.20.51\",\"255.255.255.0\",\"198.18.20.1\"],[\"02-00-00-0B-00-02\",\"198.18.20.52\",\"255.255.255.0\",\"198.18.20.1\"]]' ]"
check "the written devices took Config requests" \
    "grep -q 'Config request.* taken' '$work/site_a.1.log' && grep -q 'Config request.* taken' '$work/site_b.1.log' && grep -q 'Config request.* taken' '$work/site_b.2.log'"
# A write goes out as a broadcast: the other devices of the segment see it and pass it over.
check "nothing was sent to the write-protected device" \
    "! grep -Eq 'Config request .* (taken|ignored)' '$work/site_a.3.log'"
sent_a="$(config_requests site_a)"
sent_b="$(config_requests site_b)"

echo "--- second run"
run_playbook second
second_status=$?
show_log second
check "the second run changes nothing (status $second_status)" \
    "[ $second_status -eq 2 ] && grep -q 'site_a .*changed=0.*failed=1' '$work/second.log' &&
     grep -q 'site_b .*changed=0.*failed=0' '$work/second.log'"
check "site_a: every doable row unchanged; the undoable ones fail again" \
    "[ \"\$(outcomes second site_a)\" = '[[\"$A1\",false,false,\"unchanged\"],[\"$A2\",false,false,\"unchanged\"],[\"$A3\",false,true,\"write_protected\"],[\"$A9\",false,true,\"not_found\"]]' ]"
check "site_b: both rows unchanged" \
    "[ \"\$(outcomes second site_b)\" = '[[\"02-00-00-0b-00-01\",false,false,\"unchanged\"],[\"02:00:00:0b:00:02\",false,false,\"unchanged\"]]' ]"
check "the second run sent no Config request to site_a" "[ \"\$(config_requests site_a)\" = $sent_a ]"
check "the second run sent no Config request to site_b" "[ \"\$(config_requests site_b)\" = $sent_b ]"
check "every SSH session came from the controller's lab addresses" \
    "! grep -h 'Accepted publickey' '$work'/site_*-sshd.log | grep -v -e 'from 198.18.100.1 ' -e 'from 198.18.100.5 '"
check "kelvaro-cli kept its files in the sessions' folders, not in root's home" \
    "[ -d '$work/site_a-home/cache/kelvaro' ] || [ -d '$work/site_a-home/state/kelvaro' ]"

checks_passed
