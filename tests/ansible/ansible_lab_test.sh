#!/usr/bin/env bash
# The site runbook (kelvaro.lan.site) over real SSH, in a throwaway lab of network namespaces:
#
#   controller   198.18.100.(4k-3)/30 to site k (k = 1..6); runs ansible-playbook with the
#                settings the runbook names for many sites: forks as many as the sites, pipelining
#   site_a..f    198.18.100.(4k-2)/30 on wan0; 198.18.(10k).1/24 on seg0, a bridge to its
#                devices; runs sshd and, in the SSH sessions, kelvaro-cli from its unpacked
#                package
#   devices      one namespace and one kelvaro-devsim each on a site's bridge, 198.18.(10k).(10+i)
#
# sshd is started by this script with a host key and an authorised key made for the run, in its
# own folder (the machine's /etc/ssh and ~/.ssh are neither read nor written); the controller
# checks the host keys against a known-hosts file of the run's own. ssh goes to 198.18.x only.
#
#   ansible_lab_test.sh KELVARO-CLI KELVARO_DEVSIM COLLECTIONS_PATH
#       Six sites of 20 devices each, the whole fleet in one playbook run. site_a holds the rows
#       that cannot be done: a write-protected device, one that ignores every write (a write
#       that left but failed), a MAC address that no device has and an address cell holding a
#       literal $HOME; the other sites' rows are all to change (one row keeping its gateway).
#       Runs --check --diff, a first run, a second run and the undo of the first run, and checks
#       the results, the simulators' logs (no Config request where none may go, at most two
#       searches per device and run) and the devices' values found by a search of their own.
#   ansible_lab_test.sh --timing N KELVARO-CLI KELVARO_DEVSIM COLLECTIONS_PATH
#       Six sites of N devices, all in the plan: prints the playbook's wall time for site_a
#       alone with device_plan and with the old loop of device_address over the plan, for a
#       run that writes every device and one that finds them done, then for all six sites in
#       parallel; and the searches each device answered per run.
#
# KELVARO-CLI is the kelvaro-cli package (.deb), or a built kelvaro-cli program.
# KELVARO_LAB_KEEP=1 keeps the run's folder (logs, results, the Ansible logs with time stamps).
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
[ -f "$cli_deb" ] || { echo "ansible_lab_test.sh: no package or program $cli_deb" >&2; exit 1; }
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
    [ -n "$work" ] && [ -z "${KELVARO_LAB_KEEP:-}" ] && rm -rf "$work"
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

controller="${TAG}x"  # the sites are a..f
add_ns "$controller"

# --- The package, unpacked as tests/package/package_lab_test.sh does (or the built program);
# its bin goes on the PATH of the SSH sessions.
package="$work/package"
if [[ "$cli_deb" == *.deb ]]; then
    dpkg-deb -x "$cli_deb" "$package" || fail "cannot unpack $cli_deb"
else
    mkdir -p "$package/usr/bin" && ln -s "$cli_deb" "$package/usr/bin/kelvaro-cli"
fi
[ -x "$package/usr/bin/kelvaro-cli" ] || fail "$cli_deb holds no usr/bin/kelvaro-cli"

# --- SSH keys made for this run.
keys="$work/ssh"
mkdir -m 700 "$keys"
ssh-keygen -q -t ed25519 -N '' -C "kelvaro-ansible-lab controller" -f "$keys/controller" ||
    fail "cannot make the controller's key"
readonly SITES=(site_a site_b site_c site_d site_e site_f)
# Only the controller's addresses may use the key.
controller_addresses="$(for k in $(seq ${#SITES[@]}); do echo "198.18.100.$((4 * k - 3))"; done)"
echo "from=\"$(paste -sd, <<<"$controller_addresses")\" $(cat "$keys/controller.pub")" \
    >"$keys/authorized_keys"
: >"$keys/known_hosts"
# sshd wants its privilege separation folder; the openssh-server package makes it at boot.
[ -d /run/sshd ] || mkdir -m 755 /run/sshd || fail "cannot make /run/sshd"

# add_site K DEVICES...: site number K (1..6) is site_<letter K>, its controller end
# 198.18.100.(4K-3), its segment 198.18.(10K).0/24. Each DEVICE is a --sim argument string for
# kelvaro-devsim; device i logs to $work/NAME.i.log and its searches to $work/NAME.i.searches.
declare -A site_ns site_address site_segment
add_site() {
    local k="$1"
    shift
    local name="${SITES[$((k - 1))]}" letter="${SITES[$((k - 1))]#site_}"
    local wan=$((4 * k - 3)) segment=$((10 * k))
    site_segment[$name]="$segment"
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
    done
    i=0
    for sim in "$@"; do
        i=$((i + 1))
        device="${ns}$i"
        wait_for "link of device $i of $name" link_up "$device" eth0
        : >"$work/$name.$i.searches"
        # shellcheck disable=SC2086  # the --sim string is split into its words
        ip netns exec "$device" "$devsim" $sim --ready-file "$work/$name.$i.ready" \
            --search-log "$work/$name.$i.searches" 2>"$work/$name.$i.log" &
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
        [ -n "${lab_timeout:-}" ] && echo "    kelvaro_timeout: $lab_timeout"
    } >"$work/inventory/hosts.yml"
}

# The example playbook, then a play that keeps each site's facts and results for the checks
# (registered values stay in hostvars also for a site that failed).
record_play() {  # NAME PLAYBOOK: PLAYBOOK, then the record play, as $work/record-NAME.yml
    sed "s|kelvaro\.lan\.site\$|$2|" "$work/record.yml" >"$work/record-$1.yml"
}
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
          {{ {'written': hostvars[item].kelvaro_written | default(None),
              'undone': hostvars[item].kelvaro_undone | default(None)} | to_json }}
        mode: "0600"
      loop: "{{ groups['kelvaro_sites'] }}"
      check_mode: false
      diff: false
PLAYBOOK

mkdir -p "$work/inventory/host_vars" "$work/controller"
run_playbook() {  # RUN_NAME [PLAYBOOK] ANSIBLE-PLAYBOOK-OPTIONS...: output in $work/RUN_NAME.log
    local run="$1" playbook="$work/record.yml"
    shift
    if [ -n "${1:-}" ] && [ -f "$work/record-$1.yml" ]; then
        playbook="$work/record-$1.yml"
        shift
    fi
    mkdir -p "$work/results/$run"
    # HOME too: the local record play's temporary files go below it, not below root's home.
    ip netns exec "$controller" env HOME="$work/controller" \
        ANSIBLE_COLLECTIONS_PATH="$collections" ANSIBLE_HOME="$work/controller/home" \
        ANSIBLE_LOCAL_TEMP="$work/controller/tmp" \
        ANSIBLE_SSH_CONTROL_PATH_DIR="$work/controller/cp" ANSIBLE_PIPELINING=1 \
        ANSIBLE_HOST_KEY_CHECKING=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_NOCOLOR=1 \
        ANSIBLE_FORKS="${#SITES[@]}" ANSIBLE_DEPRECATION_WARNINGS=0 ANSIBLE_LOG_PATH="$work/$run.timed.log" \
        /usr/bin/python3 "$(command -v ansible-playbook)" -i "$work/inventory" \
        -e "record_dir=$work/results/$run" "$@" "$playbook" >"$work/$run.log" 2>&1
}

# The devices as a search of the test's own from a site finds them, through the package's
# kelvaro-cli.
search_site() {  # SITE [OPTION]...: JSON array on stdout
    local name="$1" home="$work/$1-home"
    shift
    ip netns exec "${site_ns[$name]}" env HOME="$home" XDG_STATE_HOME="$home/state" \
        XDG_CACHE_HOME="$home/cache" "$package/usr/bin/kelvaro-cli" search --interface seg0 \
        --format json "$@" 2>/dev/null
}

config_requests() {  # SITE: Config requests the site's simulators logged, all told
    cat "$work/$1".*.log | grep -c 'Config request'
}
# Searches each device of the sites answered so far: "SITE.I COUNT" lines.
searches() {
    local file
    for file in "$work"/site_*.searches; do
        echo "$(basename "$file" .searches) $(wc -l <"$file")"
    done
}
# The most searches a device answered between two searches snapshots.
most_searches() {  # BEFORE AFTER
    join "$1" "$2" | awk '{ d = $3 - $2; if (d > m) m = d } END { print m + 0 }'
}

# The MAC address of device I of a site with segment S.
mac_of() { printf '02:00:00:%02X:%02X:%02X' "$1" $(($2 / 256)) $(($2 % 256)); }

# A plan of every device 1..N of SITE, device i to 198.18.S.(FIRST + i), keeping its gateway.
write_plan() {  # SITE N FIRST
    local segment="${site_segment[$1]}" i
    {
        echo "kelvaro_plan:"
        for i in $(seq "$2"); do
            echo "  - {mac: \"$(mac_of "$segment" "$i")\", ip: 198.18.$segment.$(($3 + i)), mask: 255.255.255.0}"
        done
    } >"$work/inventory/host_vars/$1.yml"
}

# ================================================================================= timing ====
if [ "$timing" -gt 0 ]; then
    k=0
    for name in "${SITES[@]}"; do
        k=$((k + 1))
        sims=()
        for i in $(seq "$timing"); do
            sims+=("$(device "$(mac_of $((10 * k)) "$i")" "198.18.$((10 * k)).$((10 + i))" \
                "198.18.$((10 * k)).1")")
        done
        add_site "$k" "${sims[@]}"
    done
    write_inventory "${SITES[@]}"
    # The runbook as it was: device_info, then device_address for each row of the plan.
    cat >"$work/loop.yml" <<'PLAYBOOK'
- name: Address the Kelvaro devices of every site, one device_address per row
  hosts: kelvaro_sites
  gather_facts: false
  tasks:
    - name: Find the devices on the site's segment
      kelvaro.lan.device_info:
        interface: "{{ kelvaro_interfaces | default(omit) }}"
      register: kelvaro_found
    - name: Put the site's plan into its devices
      kelvaro.lan.device_address:
        mac: "{{ item.mac }}"
        ip: "{{ item.ip }}"
        mask: "{{ item.mask }}"
        gateway: "{{ item.gateway | default(omit) }}"
        interface: "{{ kelvaro_interfaces | default(omit) }}"
      loop: "{{ kelvaro_plan | default([]) }}"
      loop_control:
        label: "{{ item.mac }} {{ item.ip }}"
      register: kelvaro_written
PLAYBOOK
    # Timed: the playbooks alone, without the record play.
    cp "$work/loop.yml" "$work/record-loop.yml"
    printf -- '- name: The site runbook\n  ansible.builtin.import_playbook: kelvaro.lan.site\n' \
        >"$work/record-runbook.yml"
    runs=0
    measure() {  # DESCRIPTION RUN-OPTIONS...
        local start end status run="run$((++runs))" before="$work/searches.$runs"
        searches | sort >"$before"
        start="$(date +%s%N)"
        run_playbook "$run" "${@:2}"
        status=$?
        end="$(date +%s%N)"
        searches | sort >"$before.after"
        took[$runs]=$(((end - start) / 1000000))
        started[$runs]=$((start / 1000000))
        printf '%-40s %8d ms  status %d, at most %d searches per device\n' "$1" \
            "${took[$runs]}" "$status" "$(most_searches "$before" "$before.after")"
    }
    declare -A took started
    # Milliseconds since the epoch of the first line of run N's Ansible log holding TEXT.
    logged_at() {  # N TEXT
        local stamp
        stamp="$(grep -m 1 -F -e "$2" "$work/run$1.timed.log" | cut -c1-23)"
        date -d "${stamp/,/.}" +%s%3N
    }
    for name in "${SITES[@]}"; do write_plan "$name" "$timing" 100; done
    echo "playbook wall time, $timing devices per site, all in the plan, forks ${#SITES[@]}, pipelining:"
    measure "site_a, device_plan, writes" runbook --limit site_a
    measure "site_a, device_plan, all done" runbook --limit site_a
    write_plan site_a "$timing" 150
    measure "site_a, device_address loop, writes" loop --limit site_a
    measure "site_a, device_address loop, all done" loop --limit site_a
    for name in "${SITES[@]}"; do write_plan "$name" "$timing" 200; done
    measure "six sites, device_plan, writes" runbook
    measure "six sites, device_plan, all done" runbook
    # What the rest is made of: a play of one task that runs Python over SSH and nothing else,
    # and kelvaro-cli apply of a done plan run straight on the site.
    cat >"$work/ping.yml" <<'PLAYBOOK'
- name: One module over SSH
  hosts: kelvaro_sites
  gather_facts: false
  tasks:
    - name: Python on the site
      ansible.builtin.ping:
PLAYBOOK
    cp "$work/ping.yml" "$work/record-ping.yml"
    measure "site_a, one ping task (SSH, Python)" ping --limit site_a
    {
        echo "mac,ip,mask"
        for i in $(seq "$timing"); do echo "$(mac_of 10 "$i"),198.18.10.$((200 + i)),255.255.255.0"; done
    } >"$work/site_a.csv"
    start="$(date +%s%N)"
    ip netns exec "${site_ns[site_a]}" env HOME="$work/site_a-home" \
        XDG_STATE_HOME="$work/site_a-home/state" XDG_CACHE_HOME="$work/site_a-home/cache" \
        "$package/usr/bin/kelvaro-cli" apply --interface seg0 --format json "$work/site_a.csv" \
        >/dev/null 2>&1
    status=$?
    end="$(date +%s%N)"
    printf '%-40s %8d ms  status %d\n' "site_a, kelvaro-cli apply alone, all done" \
        $(((end - start) / 1000000)) "$status"
    # Where the time of a done run of site_a goes, from the Ansible log's time stamps.
    plan_task=$(($(logged_at 2 'TASK [Summary') - $(logged_at 2 "TASK [Put the site's plan")))
    echo "site_a all done, ${took[2]} ms: ansible-playbook's start to its first play" \
        "$(($(logged_at 2 'PLAY [') - started[2])) ms, the device_plan task $plan_task ms" \
        "(kelvaro-cli apply alone $(((end - start) / 1000000)) ms), the summary and the rest" \
        "$((took[2] - plan_task - $(logged_at 2 'PLAY [') + started[2])) ms"
    awk -v a="${took[1]}" -v b="${took[2]}" -v la="${took[3]}" -v lb="${took[4]}" \
        -v sa="${took[5]}" -v sb="${took[6]}" 'BEGIN {
        printf "device_plan against the loop: writes %.1fx faster, all done %.1fx faster\n", la / a, lb / b
        printf "six sites against one: writes %.2fx, all done %.2fx\n", sa / a, sb / b
    }'
    grep -h 'changed=' "$work"/run?.log | sed 's/^/      /'
    exit 0
fi

# ================================================================================== test ====
readonly DEVICES=20
lab_timeout=500
protected="--capabilities 0x20 --saved-flags 0x20 --ignore-writes-while-protected"
deaf="--ignore-first-writes 1000000"
# site_a: device 1 to change, 2 at its values, 3 write-protected, 4 deaf to writes, the rest to
# change; its plan adds a MAC address no device has and an address cell of a literal $HOME.
readonly A3=02:00:00:0A:00:03 A4=02:00:00:0A:00:04 ABSENT=02:00:00:0A:00:99 HOMELESS=02:00:00:0A:00:98
k=0
for name in "${SITES[@]}"; do
    k=$((k + 1))
    sims=()
    for i in $(seq "$DEVICES"); do
        extra=""
        [ "$name" = site_a ] && [ "$i" = 3 ] && extra="$protected"
        [ "$name" = site_a ] && [ "$i" = 4 ] && extra="$deaf"
        sims+=("$(device "$(mac_of $((10 * k)) "$i")" "198.18.$((10 * k)).$((10 + i))" \
            "198.18.$((10 * k)).1" "$extra")")
    done
    add_site "$k" "${sims[@]}"
done
write_inventory "${SITES[@]}"
for name in "${SITES[@]}"; do write_plan "$name" "$DEVICES" 50; done
# site_a: every row with its gateway; device 2's row is its own values; the one-off rows.
{
    echo "kelvaro_retries: 0"
    echo "kelvaro_plan:"
    for i in $(seq "$DEVICES"); do
        ip="198.18.10.$((50 + i))"
        [ "$i" = 2 ] && ip=198.18.10.12
        echo "  - {mac: \"$(mac_of 10 "$i")\", ip: $ip, mask: 255.255.255.0, gateway: 198.18.10.1}"
    done
    echo "  - {mac: \"$ABSENT\", ip: 198.18.10.99, mask: 255.255.255.0}"
    echo "  - {mac: \"$HOMELESS\", ip: \"\$HOME\", mask: 255.255.255.0}"
} >"$work/inventory/host_vars/site_a.yml"
# site_b: other spellings of the MAC addresses, and one row with a gateway of its own.
sed -i -e '3s/02:00:00:14:00:02/02-00-00-14-00-02/' -e '2s/}$/, gateway: 198.18.20.1}/' \
    "$work/inventory/host_vars/site_b.yml"
sed -i -e '3s/02:00:00:1E:00:02/02-00-00-1e-00-02/' "$work/inventory/host_vars/site_c.yml"
record_play undo kelvaro.lan.undo

show_log() { sed 's/^/      /' "$work/$1.log"; }
# The record of one run: jq FILTER over a site's JSON.
record() { jq -c "$3" "$work/results/$1/$2.json"; }
# [mac, result] of every row of a site's run.
outcomes() { record "$1" "$2" '[.written.devices[] | [.mac, .result]]'; }
# The rows of a site's run whose result is not RESULT: [mac, result].
others() { record "$1" "$2" "[.written.devices[] | select(.result != \"$3\") | [.mac, .result]]"; }
# The expected [mac, result] list of a site: every device with RESULT, then site_a's exceptions.
all_rows() {  # SITE RESULT
    local segment="${site_segment[$1]}" i
    for i in $(seq "$DEVICES"); do echo "[\"$(mac_of "$segment" "$i" | tr : -)\",\"$2\"]"; done |
        paste -sd, | sed 's/^/[/; s/$/]/'
}
# Each device's after-reboot values as a search of its own finds them: "MAC IP MASK GATEWAY".
values_now() {  # SITE: two searches merged, so that a reply lost or late under load loses no device
    local i
    for i in 1 2; do
        search_site "$1" --timeout 2000 |
            jq -r '.[] | "\(.mac) \(.after_reboot_ip) \(.after_reboot_mask) \(.after_reboot_gateway)"'
    done | sort -u
}
all_values() {  # FILE: every site's devices, searched in parallel
    local name searching=()
    for name in "${SITES[@]}"; do
        values_now "$name" >"$1.$name" &
        searching+=("$!")
    done
    wait "${searching[@]}"
    for name in "${SITES[@]}"; do cat "$1.$name"; done >"$1"
}
expected_values() {  # FIRST: every device at 198.18.S.(FIRST + i) (10: as the lab made them)
    local k=0 name i
    for name in "${SITES[@]}"; do
        k=$((k + 1))
        for i in $(seq "$DEVICES"); do
            echo "$(mac_of $((10 * k)) "$i" | tr : -) 198.18.$((10 * k)).$(($1 + i)) 255.255.255.0 198.18.$((10 * k)).1"
        done
    done
}
all_config_requests() { cat "$work"/site_*.log | grep -c 'Config request'; }

echo "--- check mode with --diff"
all_values "$work/values.start"
searches | sort >"$work/searches.0"
run_playbook check --check --diff
check_status=$?
show_log check
check "the check run fails for site_a's undoable rows only (status $check_status)" \
    "[ $check_status -eq 2 ] && grep -q 'site_a .*failed=1' '$work/check.log' &&
     [ \"\$(grep -c 'site_[b-f] .*changed=1 .*failed=0' '$work/check.log')\" = 5 ]"
check "site_a: would write all but device 2 (unchanged), 3 (protected), the absent and \$HOME rows" \
    "[ \"\$(others check site_a would_write)\" = '[[\"02-00-00-0A-00-02\",\"unchanged\"],[\"${A3//:/-}\",\"write_protected\"],[\"${ABSENT//:/-}\",\"not_found\"],[\"${HOMELESS//:/-}\",\"refused\"]]' ]"
for name in site_b site_c site_d site_e site_f; do
    check "$name: would write each of its $DEVICES devices" \
        "[ \"\$(outcomes check $name)\" = '$(all_rows "$name" would_write)' ]"
done
check "check mode has no run id" "[ \"\$(record check site_b .written.run_id)\" = null ]"
check "the diff of site_a's device 1: after-reboot values as found, and as planned" \
    "[ \"\$(record check site_a '.written.diff[0] | [.before_header, .before.ip, .after.ip, .after.mask, .after.gateway]')\" = '[\"02-00-00-0A-00-01\",\"198.18.10.11\",\"198.18.10.51\",\"255.255.255.0\",\"198.18.10.1\"]' ]"
# (Ansible prints no diff of a failed task, such as site_a's: its summary shows the changes.)
check "ansible-playbook shows the diffs, each headed by its device" \
    "grep -qxF -e '+    \"ip\": \"198.18.30.51\",' '$work/check.log' &&
     grep -qxF -e '-    \"ip\": \"198.18.30.11\",' '$work/check.log' &&
     grep -qF -e '--- before: 02-00-00-1E-00-14' '$work/check.log'"
check "site_a's summary shows what each row would change from" \
    "grep -qF '02-00-00-0A-00-01 198.18.10.51: would_write: ip 198.18.10.11 → 198.18.10.51, mask 255.255.255.0, gateway 198.18.10.1' '$work/check.log'"
check "the write-protected row's message says how to lift the protection" \
    "record check site_a '.written.devices[2].msg' | grep -q 'lift'"
check "each site's summary is printed" \
    "grep -q '20 device(s) found; plan of 22: 18 to change, 1 unchanged, 3 failed' '$work/check.log' &&
     [ \"\$(grep -c '20 device(s) found; plan of 20: 20 to change, 0 unchanged, 0 failed' '$work/check.log')\" = 5 ]"
check "no simulator of any site received a Config request" "[ \"\$(all_config_requests)\" = 0 ]"
searches | sort >"$work/searches.1"
check "each device answered one search (the dry run's)" \
    "[ \"\$(most_searches '$work/searches.0' '$work/searches.1')\" = 1 ]"

echo "--- first run"
run_playbook first
first_status=$?
show_log first
check "the first run fails for site_a's undoable rows only (status $first_status)" \
    "[ $first_status -eq 2 ] && grep -q 'site_a .*changed=1 .*failed=1' '$work/first.log' &&
     [ \"\$(grep -c 'site_[b-f] .*changed=1 .*failed=0' '$work/first.log')\" = 5 ]"
# The write-protected device's row fails, whether kelvaro-cli refuses it (write_protected, nothing
# sent) or sends to it and finds the protection still in force (not_verified).
a3_first="$(record first site_a '.written.devices[2].result' | jq -r .)"
check "site_a: every row verified but device 2, the protected and deaf ones, the absent and \$HOME rows" \
    "[ \"\$(others first site_a verified)\" = '[[\"02-00-00-0A-00-02\",\"unchanged\"],[\"${A3//:/-}\",\"$a3_first\"],[\"${A4//:/-}\",\"not_verified\"],[\"${ABSENT//:/-}\",\"not_found\"],[\"${HOMELESS//:/-}\",\"refused\"]]' ] &&
     case '$a3_first' in write_protected | not_verified) true ;; *) false ;; esac"
check "... the protected device's row says how to lift the protection" \
    "record first site_a '.written.devices[2].msg' | grep -q 'lift it at the device'"
for name in site_b site_c site_d site_e site_f; do
    check "$name: each of its $DEVICES devices verified" \
        "[ \"\$(outcomes first $name)\" = '$(all_rows "$name" verified)' ]"
done
check "site_a's task is changed although it failed, and names each row not done and why" \
    "[ \"\$(record first site_a '[.written.changed, .written.failed]')\" = '[true,true]' ] &&
     record first site_a .written.msg | grep -qF '4 of 22 row(s) not done: ${A3//:/-}: $a3_first: ' &&
     record first site_a .written.msg | grep -qF '${A4//:/-}: not_verified: ' &&
     record first site_a .written.msg | grep -qF '${ABSENT//:/-}: not_found: ' &&
     record first site_a .written.msg | grep -qF '${HOMELESS//:/-}: refused: '"
check "the deaf device's write left (changed) though it failed: one write, no verification" \
    "[ \"\$(record first site_a '.written.devices[3] | [.writes, .after.ip]')\" = '[1,\"198.18.10.14\"]' ]"
check "\$HOME stays literal in the refused row's message" \
    "record first site_a '.written.devices[21].msg' | grep -qF \"address '\\\$HOME' is not an address\""
check "every site's run has one run id, in the summary" \
    "for n in ${SITES[*]}; do record first \$n .written.run_id | grep -Eq '^\"[0-9a-f]{16}\"$' || exit 1; done &&
     [ \"\$(grep -o 'journal run [0-9a-f]\{16\} (kelvaro.lan.undo' '$work/first.log' | sort -u | wc -l)\" = 6 ]"
check "a written row carries its journal entry and the values before and as verified" \
    "[ \"\$(record first site_c '.written.devices[0] | [(.journal_id | type), .before.ip, .after.ip]')\" = '[\"string\",\"198.18.30.11\",\"198.18.30.51\"]' ]"
searches | sort >"$work/searches.2"
all_values "$work/values.first"
expected_values 50 | awk '
    $1 == "02-00-00-0A-00-02" { $2 = "198.18.10.12" }
    $1 == "02-00-00-0A-00-03" || $1 == "02-00-00-0A-00-04" { sub(/\.[0-9]+$/, "", $2); $2 = $2 "." (10 + substr($1, 16) + 0) }
    { print }' >"$work/values.planned"
check "every device holds its planned values; the protected and deaf ones kept their own" \
    "diff '$work/values.planned' '$work/values.first'"
[ "$a3_first" = write_protected ] && check "nothing was sent to the write-protected device" \
    "! grep -Eq 'Config request .* (taken|ignored)' '$work/site_a.3.log'"
check "the write-protected device took nothing" "! grep -q 'Config request .* taken' '$work/site_a.3.log'"
check "the deaf device was sent one write, and ignored it" \
    "[ \"\$(grep -c 'Config request .* ignored, as told' '$work/site_a.4.log')\" = 1 ]"
# The two rows written without success ask again once each (kelvaro-cli's verification).
check "each device answered at most two searches in the run (the apply's and its verification's)" \
    "[ \"\$(most_searches '$work/searches.1' '$work/searches.2')\" -le 2 ]"

sent_bf="$(cat "$work"/site_[b-f].*.log | grep -c 'Config request')"

echo "--- second run"
run_playbook second
second_status=$?
show_log second
check "the second run changes nothing but the deaf device's row (status $second_status)" \
    "[ $second_status -eq 2 ] && [ \"\$(grep -c 'site_[b-f] .*changed=0 .*failed=0' '$work/second.log')\" = 5 ]"
for name in site_b site_c site_d site_e site_f; do
    check "$name: every row unchanged, changed=false, no diff" \
        "[ \"\$(outcomes second $name)\" = '$(all_rows "$name" unchanged)' ] &&
         [ \"\$(record second $name .written.changed)\" = false ]"
done
check "site_a: every doable row unchanged; the deaf device written again, the others fail again" \
    "[ \"\$(others second site_a unchanged)\" = '[[\"${A3//:/-}\",\"$a3_first\"],[\"${A4//:/-}\",\"not_verified\"],[\"${ABSENT//:/-}\",\"not_found\"],[\"${HOMELESS//:/-}\",\"refused\"]]' ]"
# A broadcast write reaches every device of the segment, each logging it; only site_a wrote.
check "the second run wrote nothing on sites b to f" \
    "[ \"\$(cat '$work'/site_[b-f].*.log | grep -c 'Config request')\" = $sent_bf ]"

echo "--- undo of the first run"
for name in "${SITES[@]}"; do
    echo "kelvaro_undo_run: $(record first "$name" .written.run_id)" >>"$work/inventory/host_vars/$name.yml"
done
run_playbook undo undo
undo_status=$?
show_log undo
check "the undo writes back every site's run (site_a fails its deaf device only)" \
    "[ $undo_status -eq 2 ] && [ \"\$(grep -c 'site_[b-f] .*changed=1 .*failed=0' '$work/undo.log')\" = 5 ] &&
     record undo site_a '[.undone.devices[] | select(.result != \"verified\") | [.mac, .result]]' |
        grep -qxF -e '[[\"${A4//:/-}\",\"refused\"]]' -e '[[\"${A3//:/-}\",\"refused\"],[\"${A4//:/-}\",\"refused\"]]'"
all_values "$work/values.undone"
check "every device holds the values it had before the first run" \
    "diff '$work/values.start' '$work/values.undone'"

check "every SSH session came from the controller's lab addresses" \
    "! grep -h 'Accepted publickey' '$work'/site_*-sshd.log | grep -v -E 'from 198\.18\.100\.([0-9]+) ' "
check "kelvaro-cli kept its files in the sessions' folders, not in root's home" \
    "[ -d '$work/site_a-home/cache/kelvaro' ] || [ -d '$work/site_a-home/state/kelvaro' ]"

checks_passed
