#!/usr/bin/env bash
# The kelvaro.lan modules against a stand-in kelvaro-cli (fake-kelvaro-cli beside this script),
# run by Ansible on localhost with the local connection: nothing is sent anywhere. Shows, case by
# case, how each kelvaro-cli answer becomes the task's result (changed, failed, message, result,
# diff), which kelvaro-cli commands ran (a dry run first, a real write only when one is due and
# never in check mode), that a host without kelvaro-cli is told what to install, and that
# ansible-doc shows each module's documentation with exactly the options the module takes.
#
#   module_check.sh COLLECTIONS_PATH
#
# COLLECTIONS_PATH holds ansible_collections/kelvaro/lan (the source tree's ansible/ folder, or
# where the built collection was installed). Every case is one task of one playbook run, so that
# Ansible starts once.

set -u
collections="$(readlink -f "${1:?usage: module_check.sh COLLECTIONS_PATH}")"
here="$(cd "$(dirname "$0")" && pwd)"

# shellcheck source=../support/gate.sh
. "$here/../support/gate.sh"
for tool in ansible-playbook ansible-doc jq; do
    command -v "$tool" >/dev/null 2>&1 ||
        cannot_run "needs $tool (scripts/install-deps.sh installs it)"
done

work="$(mktemp -d "${TMPDIR:-/tmp}/kelvaro-module-check.XXXXXX")" || exit 1
# KEEP=1 keeps the work folder, to look into a failure.
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/calls"
ln -s "$here/fake-kelvaro-cli" "$work/bin/kelvaro-cli"
# Everything Ansible keeps goes into the work folder, not the home folder.
export ANSIBLE_COLLECTIONS_PATH="$collections" ANSIBLE_HOME="$work/home"
export ANSIBLE_LOCAL_TEMP="$work/local" ANSIBLE_REMOTE_TEMP="$work/remote"
export ANSIBLE_NOCOLOR=1 ANSIBLE_DEPRECATION_WARNINGS=0 ANSIBLE_RETRY_FILES_ENABLED=0
# The system folders only: a host without kelvaro-cli (the local connection needs their tools).
system_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
fake_path="$work/bin:$system_path"

set_args='"mac": "02:00:00:00:0a:01", "ip": "198.18.0.50", "mask": "255.255.255.0", "gateway": "198.18.0.1"'
# Plan rows, settled by the stand-in by their MAC address's last byte (see fake-kelvaro-cli).
row1='{"mac": "02:00:00:00:0a:01", "ip": "198.18.0.50", "mask": "255.255.255.0", "gateway": "198.18.0.1"}'
row2='{"mac": "02-00-00-00-0a-02", "ip": "198.18.0.12", "mask": "255.255.255.0"}'
row3='{"mac": "02:00:00:00:0a:03", "ip": "198.18.0.53", "mask": "255.255.255.0"}'
row4='{"mac": "02:00:00:00:0a:04", "ip": "198.18.0.54", "mask": "255.255.255.0"}'
row9='{"mac": "02:00:00:00:0a:09", "ip": "198.18.0.59", "mask": "255.255.255.0"}'
row_refused='{"mac": "02:00:00:00:0a:06", "ip": "198.18.0.250", "mask": "255.255.255.0"}'
plan_mixed="[$row1, $row2, $row3, $row4, $row9]"
printf 'mac,ip,mask\n02:00:00:00:0a:02,198.18.0.12,255.255.255.0\n' >"$work/site.csv"
# case | module | scenario | arguments (JSON members) | check mode | diff | PATH
cases="$(cat <<ROWS
info_all|device_info|devices||false|false|$fake_path
info_check|device_info|devices||true|false|$fake_path
info_one_mac|device_info|devices|"mac": "02:00:00:00:0a:02"|false|false|$fake_path
info_two_macs|device_info|devices|"mac": ["02-00-00-00-0a-03", "02:00:00:00:0A:01"]|false|false|$fake_path
info_absent_mac|device_info|devices|"mac": "02:00:00:00:0A:09"|false|false|$fake_path
info_firmware|device_info|devices|"firmware": "3.1"|false|false|$fake_path
info_firmware_mac|device_info|devices|"firmware": "3.01", "mac": "02:00:00:00:0A:03"|false|false|$fake_path
info_options|device_info|devices|"interface": ["lab0", "lab1"], "timeout": 250|false|false|$fake_path
info_none|device_info|none||false|false|$fake_path
info_drift|device_info|devices|"drift_from": "$work/site.csv"|false|false|$fake_path
info_drift_bad|device_info|drift_bad|"drift_from": "$work/site.csv"|false|false|$fake_path
info_port_busy|device_info|port_busy||false|false|$fake_path
info_short_mac|device_info|devices|"mac": "02:00:00:00:0A"|false|false|$fake_path
info_mixed_mac|device_info|devices|"mac": "02:00-00:00:00:01"|false|false|$fake_path
info_bad_firmware|device_info|devices|"firmware": "3"|false|false|$fake_path
info_unknown_option|device_info|devices|"no_such_option": 1|false|false|$fake_path
info_no_cli|device_info|devices||false|false|$system_path
unchanged|device_address|unchanged|$set_args|false|true|$fake_path
unchanged_check|device_address|unchanged|$set_args|true|true|$fake_path
would_write|device_address|would_write|$set_args|false|true|$fake_path
would_write_check|device_address|would_write|$set_args|true|true|$fake_path
keep_gateway|device_address|keep_gateway|"mac": "02:00:00:00:0a:01", "ip": "198.18.0.50", "mask": "255.255.255.0"|false|true|$fake_path
not_found|device_address|not_found|$set_args|false|false|$fake_path
not_found_check|device_address|not_found|$set_args|true|false|$fake_path
refused|device_address|refused|$set_args|false|false|$fake_path
duplicate_mac|device_address|duplicate_mac|$set_args|false|false|$fake_path
conflict|device_address|conflict|$set_args|false|false|$fake_path
protected|device_address|protected|$set_args|false|false|$fake_path
protected_check|device_address|protected|$set_args|true|false|$fake_path
not_sent|device_address|not_sent|$set_args|false|false|$fake_path
not_verified|device_address|not_verified|$set_args|false|false|$fake_path
usage|device_address|usage|$set_args|false|false|$fake_path
options|device_address|would_write|$set_args, "interface": ["lab0"], "retries": 4, "force": true, "timeout": 300|false|false|$fake_path
address_unknown_option|device_address|would_write|$set_args, "no_such_option": 1|false|false|$fake_path
address_no_cli|device_address|would_write|$set_args|false|false|$system_path
address_home|device_address|would_write|"mac": "02:00:00:00:0a:01", "ip": "\$HOME", "mask": "~/255.255.255.0"|false|false|$fake_path
address_switches|device_address|would_write|$set_args, "dhcp": "off", "ip_gleaning": "on"|false|true|$fake_path
switches_bool|device_address|would_write|$set_args, "dhcp": false, "ip_gleaning": true|false|true|$fake_path
switches_yes_no|device_address|would_write|$set_args, "dhcp": "no", "ip_gleaning": "yes"|false|true|$fake_path
switches_true_false|device_address|would_write|$set_args, "dhcp": "false", "ip_gleaning": "True"|false|true|$fake_path
switches_bad|device_address|would_write|$set_args, "dhcp": "maybe"|false|false|$fake_path
plan_run|device_plan|plan|"plan": $plan_mixed|false|true|$fake_path
plan_check|device_plan|plan|"plan": $plan_mixed|true|true|$fake_path
plan_done|device_plan|plan|"plan": [$row1, $row2]|false|false|$fake_path
plan_unchanged|device_plan|plan|"plan": [$row2]|false|true|$fake_path
plan_run_id|device_plan|plan_run_id|"plan": [$row1]|false|false|$fake_path
plan_refused|device_plan|plan|"plan": [$row1, $row_refused, $row2]|false|false|$fake_path
plan_refused_only|device_plan|plan|"plan": [$row_refused]|false|false|$fake_path
plan_switches|device_plan|plan|"plan": [{"mac": "02:00:00:00:0a:01", "ip": "198.18.0.50", "mask": "255.255.255.0", "dhcp": "off"}, $row2]|false|true|$fake_path
plan_old_cli|device_plan|plan_old_cli|"plan": [{"mac": "02:00:00:00:0a:01", "ip": "198.18.0.50", "mask": "255.255.255.0", "dhcp": "off"}, {"mac": "02:00:00:00:0a:02", "ip": "198.18.0.12", "mask": "255.255.255.0", "dhcp": "on"}]|false|false|$fake_path
plan_csv|device_plan|plan|"plan_csv": "mac,ip,mask\\n02-00-00-00-0A-01,198.18.0.50,255.255.255.0\\n"|false|false|$fake_path
plan_file|device_plan|plan|"plan_file": "$work/site.csv"|false|false|$fake_path
plan_file_missing|device_plan|plan|"plan_file": "$work/no-such.csv"|false|false|$fake_path
plan_empty|device_plan|plan|"plan": []|false|false|$fake_path
plan_options|device_plan|plan|"plan": [$row1], "interface": ["lab0"], "timeout": 300, "retries": 0, "force": true, "verify": false|false|false|$fake_path
plan_unknown_option|device_plan|plan|"plan": [$row1], "no_such_option": 1|false|false|$fake_path
plan_two_plans|device_plan|plan|"plan": [$row1], "plan_csv": "mac,ip,mask"|false|false|$fake_path
undo_run|device_undo|undo_run|"run": "r-0001"|false|true|$fake_path
undo_check|device_undo|undo_run|"run": "r-0001"|true|false|$fake_path
undo_id|device_undo|undo_run|"id": "-j-1"|false|false|$fake_path
undo_nothing|device_undo|undo_nothing|"run": "r-0009"|false|false|$fake_path
undo_missing|device_undo|undo_missing|"id": "j-9"|false|false|$fake_path
undo_unknown_option|device_undo|undo_run|"run": "r-0001", "no_such_option": 1|false|false|$fake_path
replace_run|device_replace|replace|"old": "02:00:00:00:0a:01", "new": "02:00:00:00:0a:02"|false|true|$fake_path
replace_check|device_replace|replace|"old": "02:00:00:00:0a:01", "new": "02:00:00:00:0a:02"|true|true|$fake_path
replace_unchanged|device_replace|replace_unchanged|"old": "02:00:00:00:0a:01", "new": "02:00:00:00:0a:02"|false|true|$fake_path
replace_old_answers|device_replace|replace_old_answers|"old": "02:00:00:00:0a:01", "new": "02:00:00:00:0a:02"|false|false|$fake_path
replace_no_values|device_replace|replace_no_values|"old": "02:00:00:00:0a:01", "new": "02:00:00:00:0a:02"|false|false|$fake_path
replace_options|device_replace|replace|"old": "02:00:00:00:0a:01", "new": "-x", "from_snapshot": "line-3", "gateway": "198.18.0.254", "dhcp": "on", "interface": ["lab0"], "force": true|true|false|$fake_path
replace_unknown_option|device_replace|replace|"old": "02:00:00:00:0a:01", "new": "02:00:00:00:0a:02", "no_such_option": 1|false|false|$fake_path
ROWS
)"

# One task per case, each result registered; then every result into one file.
{
    echo "- hosts: localhost"
    echo "  gather_facts: false"
    echo "  tasks:"
    names=()
    while IFS='|' read -r name module scenario arguments check_mode diff path; do
        names+=("$name")
        echo "    - name: $name"
        echo "      kelvaro.lan.$module: {$arguments}"
        echo "      environment: {FAKE_KELVARO_SCENARIO: $scenario, FAKE_KELVARO_LOG: \"$work/calls/$name\", PATH: \"$path\"}"
        echo "      check_mode: $check_mode"
        echo "      diff: $diff"
        echo "      ignore_errors: true"
        echo "      register: case_$name"
    done <<<"$cases"
    echo "    - name: record"
    echo "      ansible.builtin.copy:"
    echo "        dest: \"$work/results.json\""
    printf '        content: "{{ {'
    for name in "${names[@]}"; do printf "'%s': case_%s, " "$name" "$name"; done
    echo '} | to_json }}"'
} >"$work/cases.yml"
for name in "${names[@]}"; do touch "$work/calls/$name"; done

/usr/bin/python3 "$(command -v ansible-playbook)" -i localhost, -c local \
    -e ansible_python_interpreter=/usr/bin/python3 "$work/cases.yml" >"$work/output" 2>&1
[ -s "$work/results.json" ] || { cat "$work/output"; echo "module_check.sh: no results" >&2; exit 1; }

# shellcheck source=../support/check.sh
. "$(dirname "$0")/../support/check.sh"
# The registered result of a case, filtered by jq.
result() { jq -c ".$1 | $2" "$work/results.json"; }
calls() { cat "$work/calls/$1"; }
tab=$'\t'

echo "--- device_info"
# case | MAC addresses of the devices it returns
while IFS='|' read -r name macs; do
    check "device_info $name returns $macs, changed=false" \
        "[ \"\$(result $name '[.failed, .changed, [.devices[].mac]]')\" = '[false,false,$macs]' ]"
done <<'ROWS'
info_all|["02-00-00-00-0A-01","02-00-00-00-0A-02","02-00-00-00-0A-03"]
info_check|["02-00-00-00-0A-01","02-00-00-00-0A-02","02-00-00-00-0A-03"]
info_one_mac|["02-00-00-00-0A-02"]
info_two_macs|["02-00-00-00-0A-01","02-00-00-00-0A-03"]
info_absent_mac|[]
info_firmware|["02-00-00-00-0A-02","02-00-00-00-0A-03"]
info_firmware_mac|["02-00-00-00-0A-03"]
info_none|[]
ROWS
check "device_info returns each device with exactly kelvaro-cli's keys and values" \
    "PATH='$fake_path' FAKE_KELVARO_SCENARIO=devices FAKE_KELVARO_LOG=/dev/null kelvaro-cli search \
        --format=json | jq -S . >'$work/cli.json' && result info_all .devices | jq -S . | diff - '$work/cli.json'"
check "device_info reports the drift from a plan as kelvaro-cli diff gives it" \
    "[ \"\$(result info_drift '[.failed, .drift.same, [.drift.devices[].mac]]')\" = '[false,false,[\"02-00-00-00-0A-02\"]]' ] &&
     [ \"\$(calls info_drift | tail -n 1)\" = 'diff${tab}--format=json${tab}--${tab}$work/site.csv' ]"
check "device_info passes its search options on, each as --option=value" \
    "[ \"\$(calls info_options)\" = 'search${tab}--format=json${tab}--interface=lab0${tab}--interface=lab1${tab}--timeout=250' ]"
# case | message the task fails with
while IFS='|' read -r name message; do
    check "device_info $name fails with: $message" \
        "[ \"\$(result $name .failed)\" = true ] && result $name .msg | grep -qF -e \"\$message\""
done <<'ROWS'
info_port_busy|kelvaro-cli search: UDP port 5002 is in use.
info_short_mac|mac '02:00:00:00:0A' is not a MAC address like 00:1A:2B:3C:4D:5E
info_mixed_mac|mac '02:00-00:00:00:01' is not a MAC address
info_bad_firmware|firmware '3' is not a version like 3.7
info_drift_bad|site.csv:2: 'x' is not a MAC address
ROWS

echo "--- device_address"
# case | failed | changed | result | real writes after the dry run | message (of a failure)
while IFS='|' read -r name failed changed outcome writes message; do
    check "device_address $name: failed=$failed changed=$changed result=$outcome" \
        "[ \"\$(result $name '[.failed, .changed, .result]')\" = '[$failed,$changed,\"$outcome\"]' ]"
    check "device_address $name: a dry run first, then $writes real write(s)" \
        "head -n 1 '$work/calls/$name' | grep -q -e '--dry-run' &&
         [ \"\$(grep -c -e '--dry-run' '$work/calls/$name')\" = 1 ] &&
         [ \"\$(grep -c '^set' '$work/calls/$name')\" = $((writes + 1)) ]"
    [ -n "$message" ] && check "device_address $name fails with kelvaro-cli's message: $message" \
        "result $name .msg | grep -qF -e \"\$message\""
done <<'ROWS'
unchanged|false|false|unchanged|0|
unchanged_check|false|false|unchanged|0|
would_write|false|true|verified|1|
would_write_check|false|true|would_write|0|
not_found|true|false|not_found|0|kelvaro-cli set: device 02:00:00:00:0a:01 not found; nothing was sent
not_found_check|true|false|not_found|0|kelvaro-cli set: device 02:00:00:00:0a:01 not found
refused|true|false|refused|0|kelvaro-cli set: refused: the mask 255.255.255.0 has holes
duplicate_mac|true|false|duplicate_mac|0|kelvaro-cli set: two devices answer with
conflict|true|false|address_conflict|0|kelvaro-cli set: 198.18.0.50 is held by device
protected|true|false|write_protected|0|is write-protected; lift it at the device: fit the jumper on its WP pins
protected_check|true|false|write_protected|0|is write-protected; lift it at the device: fit the jumper on its WP pins
not_sent|true|false|not_sent|1|kelvaro-cli set: nothing could be sent
not_verified|true|true|not_verified|1|kelvaro-cli set: not verified: the device still
ROWS
check "a verified write returns verified, rc, device as found, verified_device and journal_id" \
    "[ \"\$(result would_write '[.verified, .rc, .device.after_reboot_ip, .verified_device.after_reboot_ip, .journal_id, .writes]')\" = '[true,0,\"198.18.0.11\",\"198.18.0.50\",\"j-0001\",1]' ]"
check "an unchanged device returns verified=false, no verified_device and no journal_id" \
    "[ \"\$(result unchanged '[.verified, .verified_device, .journal_id]')\" = '[false,null,null]' ]"
check "the write carries each value as --option=value and the MAC address after --" \
    "[ \"\$(tail -n 1 '$work/calls/would_write')\" = 'set${tab}--format=json${tab}--ip=198.18.0.50${tab}--mask=255.255.255.0${tab}--gateway=198.18.0.1${tab}--${tab}02:00:00:00:0a:01' ]"
check "interface, retries, force and timeout reach kelvaro-cli" \
    "[ \"\$(tail -n 1 '$work/calls/options')\" = 'set${tab}--format=json${tab}--ip=198.18.0.50${tab}--mask=255.255.255.0${tab}--gateway=198.18.0.1${tab}--interface=lab0${tab}--timeout=300${tab}--retries=4${tab}--force${tab}--${tab}02:00:00:00:0a:01' ]"
check "a write-protected device fails with kelvaro-cli's message less its warning, nothing sent" \
    "! result protected .msg | grep -q warning"
check "... and the warning is the task's warning" \
    "grep -A1 '^\[WARNING\]: device 02:00:00:00:0a:01 reports write' '$work/output' | grep -q 'protection; lift it'"
diff_of() { result "$1" '.diff | [.before.ip, .before.mask, .before.gateway, .after.ip, .after.mask, .after.gateway]'; }
check "--diff: the after-reboot values as found, and as requested (real run)" \
    "[ \"\$(diff_of would_write)\" = '[\"198.18.0.11\",\"255.255.255.0\",\"198.18.0.1\",\"198.18.0.50\",\"255.255.255.0\",\"198.18.0.1\"]' ]"
check "--diff in check mode: the same" "[ \"\$(diff_of would_write_check)\" = \"\$(diff_of would_write)\" ]"
check "without a gateway none is sent, and the diff's after keeps the device's gateway" \
    "! grep -q -e '--gateway' '$work/calls/keep_gateway' && [ \"\$(result keep_gateway .diff.after.gateway)\" = '\"198.18.0.1\"' ]"
check "an unchanged device has no diff" \
    "[ \"\$(result unchanged .diff)\" = null ] && [ \"\$(result unchanged_check .diff)\" = null ]"
check "output that is no JSON fails with kelvaro-cli's stderr" \
    "[ \"\$(result usage .failed)\" = true ] && result usage .msg | grep -qF \"unknown option '--bogus'\""

check "a failed write that left the host (3 writes) is changed=true; one that sent none is not" \
    "[ \"\$(result not_verified '[.changed, .writes]')\" = '[true,3]' ] && [ \"\$(result not_sent .changed)\" = false ]"
check "\$HOME and ~ in a value reach kelvaro-cli as they are, and the message keeps them" \
    "grep -qF -e \"--ip=\\\$HOME\${tab}--mask=~/255.255.255.0\" '$work/calls/address_home'"
check "the switches given reach kelvaro-cli, the others are not passed" \
    "[ \"\$(grep -c -e '--dhcp=off${tab}--ip-gleaning=on${tab}--' '$work/calls/address_switches')\" = 2 ] &&
     ! grep -q -e '--autoip' '$work/calls/address_switches' && ! grep -q -e '--dhcp' '$work/calls/options'"
# Every spelling of an Ansible boolean reaches kelvaro-cli as its on and off; another is refused
# before kelvaro-cli runs.
for case in switches_bool switches_yes_no switches_true_false; do
    check "$case: the switches reach kelvaro-cli as on and off" \
        "[ \"\$(grep -c -e '--dhcp=off${tab}--ip-gleaning=on${tab}--' '$work/calls/$case')\" = 2 ]"
done
check "a switch that is no boolean is refused, naming the option, and kelvaro-cli never runs" \
    "result switches_bad .msg | grep -q dhcp && [ ! -s '$work/calls/switches_bad' ]"
check "the diff shows the switches the task sets, as found and as requested" \
    "[ \"\$(result address_switches '.diff | [.before.dhcp, .after.dhcp, .after.ip_gleaning, (.after | has(\"autoip\"))]')\" = '[null,\"off\",\"on\",false]' ]"

echo "--- device_plan"
results_of() { result "$1" '[.failed, .changed, .run_id, [.devices[] | .result]]'; }
plan_calls() { grep -c '^apply' "$work/calls/$1"; }
# case | failed, changed, run_id, each row's result | kelvaro-cli apply runs
while IFS='|' read -r name expected runs; do
    check "device_plan $name: $expected in $runs apply run(s)" \
        "[ \"\$(results_of $name)\" = '$expected' ] && [ \"\$(plan_calls $name)\" = $runs ]"
done <<'ROWS'
plan_run|[true,true,"r-0001",["verified","unchanged","write_protected","not_verified","not_found"]]|1
plan_check|[true,true,null,["would_write","unchanged","write_protected","would_write","not_found"]]|1
plan_done|[false,true,"r-0001",["verified","unchanged"]]|1
plan_unchanged|[false,false,"r-0001",["unchanged"]]|1
plan_run_id|[false,true,"r-0002",["verified"]]|1
plan_refused|[true,true,"r-0001",["verified","refused","unchanged"]]|2
plan_refused_only|[true,false,null,["refused"]]|1
plan_csv|[false,true,"r-0001",["verified"]]|1
plan_old_cli|[true,true,"r-0001",["not_verified","unchanged"]]|1
plan_file|[false,false,"r-0001",["unchanged"]]|1
ROWS
check "one apply of the whole plan, on stdin, as json, progress on (for the run id), no --yes" \
    "[ \"\$(cat '$work/calls/plan_run')\" = 'apply${tab}--format=json${tab}--verbose${tab}-' ] &&
     [ \"\$(cat '$work/calls/plan_check')\" = 'apply${tab}--format=json${tab}--verbose${tab}--dry-run${tab}-' ]"
check "the plan is kelvaro-cli's CSV, one row per entry, an empty cell for a gateway left out" \
    "printf 'mac,ip,mask,gateway\n02:00:00:00:0a:01,198.18.0.50,255.255.255.0,198.18.0.1\n02-00-00-00-0a-02,198.18.0.12,255.255.255.0,\n' | diff - '$work/calls/plan_done.plan1'"
check "a switch's column is written only when a row sets it, empty where a row leaves it out" \
    "printf 'mac,ip,mask,gateway,dhcp\n02:00:00:00:0a:01,198.18.0.50,255.255.255.0,,off\n02-00-00-00-0a-02,198.18.0.12,255.255.255.0,,\n' | diff - '$work/calls/plan_switches.plan1'"
check "a refused row's reason comes from kelvaro-cli's JSON, in the module's words" \
    "result plan_refused '.devices[1].msg' | grep -qF 'broadcast address (force: true writes it all the same)' &&
     ! result plan_refused '.devices[1].msg' | grep -qF -e '--force'"
check "a refused row is taken out and the others applied without it" \
    "[ \"\$(wc -l <'$work/calls/plan_refused.plan1')\" = 4 ] && ! grep -q 198.18.0.250 '$work/calls/plan_refused.plan2' &&
     [ \"\$(wc -l <'$work/calls/plan_refused.plan2')\" = 3 ]"
check "... its entry says why, in kelvaro-cli's words, and it is named in the task's message" \
    "result plan_refused '.devices[1].msg' | grep -qF 'refused: the address 198.18.0.250 is the subnet' &&
     result plan_refused .msg | grep -qF '1 of 3 row(s) not done: 02-00-00-00-0A-06: refused'"
check "every row not done is named with why, after the others were tried" \
    "result plan_run .msg | grep -qF '3 of 5 row(s) not done: 02-00-00-00-0A-03: write_protected: write protection in force; lift it at the device; 02-00-00-00-0A-04: not_verified: the device still reports its old values; 02-00-00-00-0A-09: not_found'"
check "an entry carries mac, result, journal_id, writes, before, after and msg" \
    "[ \"\$(result plan_run '.devices[0] | [.mac, .result, .journal_id, .writes, .before.ip, .after.ip, .msg]')\" = '[\"02-00-00-00-0A-01\",\"verified\",\"j-1\",1,\"198.18.0.11\",\"198.18.0.50\",\"verified\"]' ] &&
     [ \"\$(result plan_run '.devices[4] | [.before, .after]')\" = '[null,null]' ]"
check "--diff: one diff per row written, headed by its MAC address, after as verified" \
    "[ \"\$(result plan_run '[.diff[] | [.before_header, .before.ip, .after.ip]]')\" = '[[\"02-00-00-00-0A-01\",\"198.18.0.11\",\"198.18.0.50\"]]' ]"
check "--diff in check mode: every row that would be written, after as requested" \
    "[ \"\$(result plan_check '[.diff[] | [.before_header, .after.ip, .after.gateway]]')\" = '[[\"02-00-00-00-0A-01\",\"198.18.0.50\",\"198.18.0.1\"],[\"02-00-00-00-0A-04\",\"198.18.0.54\",\"198.18.0.1\"]]' ]"
check "a plan with nothing to change has no diff" "[ \"\$(result plan_unchanged '.diff')\" = '[]' ]"
check "a row whose device does not report the switch it asks for is not done (an older kelvaro-cli)" \
    "result plan_old_cli '.devices[0].msg' | grep -qF 'the device reports dhcp on after reboot, not as planned'"
check "plan_csv reaches kelvaro-cli as it is" \
    "printf 'mac,ip,mask\n02-00-00-00-0A-01,198.18.0.50,255.255.255.0\n' | diff - '$work/calls/plan_csv.plan1'"
check "plan_file is read on the controller and reaches kelvaro-cli as it is" \
    "diff '$work/site.csv' '$work/calls/plan_file.plan1'"
check "a plan_file that is not there fails, and nothing runs" \
    "[ \"\$(result plan_file_missing .failed)\" = true ] && result plan_file_missing .msg | grep -qF 'cannot read the plan_file' && [ ! -s '$work/calls/plan_file_missing' ]"
check "an empty plan runs nothing and changes nothing" \
    "[ \"\$(result plan_empty '[.failed, .changed, .devices]')\" = '[false,false,[]]' ] && [ ! -s '$work/calls/plan_empty' ]"
check "interface, timeout, retries, force and verify reach kelvaro-cli" \
    "[ \"\$(cat '$work/calls/plan_options')\" = 'apply${tab}--format=json${tab}--verbose${tab}--interface=lab0${tab}--timeout=300${tab}--retries=0${tab}--force${tab}--no-verify${tab}-' ]"
check "two plans at once are refused before anything runs" \
    "[ \"\$(result plan_two_plans .failed)\" = true ] && result plan_two_plans .msg | grep -q 'mutually exclusive' && [ ! -s '$work/calls/plan_two_plans' ]"

echo "--- device_undo"
check "undo of a run: one kelvaro-cli undo --run, both rows verified, the undo's own run id" \
    "[ \"\$(cat '$work/calls/undo_run')\" = 'undo${tab}--format=json${tab}--verbose${tab}--run=r-0001' ] &&
     [ \"\$(result undo_run '[.failed, .changed, .run_id, [.devices[] | [.undoes, .result]]]')\" = '[false,true,\"u-0001\",[[\"j-1\",\"verified\"],[\"j-2\",\"verified\"]]]' ]"
check "undo in check mode: the dry run only" \
    "[ \"\$(cat '$work/calls/undo_check')\" = 'undo${tab}--format=json${tab}--verbose${tab}--dry-run${tab}--run=r-0001' ] &&
     [ \"\$(result undo_check '[.failed, .changed, .run_id, [.devices[].result]]')\" = '[false,true,null,[\"would_write\",\"would_write\"]]' ]"
check "undo of an entry: its id after --, so that it is never read as an option" \
    "[ \"\$(cat '$work/calls/undo_id')\" = 'undo${tab}--format=json${tab}--verbose${tab}--${tab}-j-1' ]"
check "nothing to undo is changed=false, not a failure" \
    "[ \"\$(result undo_nothing '[.failed, .changed, .devices]')\" = '[false,false,[]]' ]"
check "an entry the journal lacks fails with kelvaro-cli's message" \
    "[ \"\$(result undo_missing .failed)\" = true ] && result undo_missing .msg | grep -qF 'holds no such write'"

echo "--- device_replace"
replace_of() { result "$1" '[.failed, .changed, .result, .journal_id, .values_from]'; }
# case | failed, changed, result, journal_id, values_from | kelvaro-cli replace runs
while IFS='|' read -r name expected runs; do
    check "device_replace $name: $expected in $runs replace run(s)" \
        "[ \"\$(replace_of $name)\" = '$expected' ] && [ \"\$(grep -c '^replace' '$work/calls/$name')\" = $runs ]"
done <<'ROWS'
replace_run|[false,true,"verified","j-0005","snapshot line-3, 2026-12-18T03:25:27.764Z"]|2
replace_check|[false,true,"would_write",null,"snapshot line-3, 2026-12-18T03:25:27.764Z"]|1
replace_unchanged|[false,false,"unchanged",null,"snapshot line-3, 2026-12-18T03:25:27.764Z"]|1
replace_old_answers|[true,false,"refused",null,"snapshot line-3, 2026-12-18T03:25:27.764Z"]|1
ROWS
check "a replacement runs the dry run first, then the write, each MAC address after --" \
    "[ \"\$(cat '$work/calls/replace_run')\" = 'replace${tab}--format=json${tab}--dry-run${tab}--${tab}02:00:00:00:0a:01${tab}02:00:00:00:0a:02
replace${tab}--format=json${tab}--${tab}02:00:00:00:0a:01${tab}02:00:00:00:0a:02' ]"
check "from_snapshot, a value, a switch, interface and force reach kelvaro-cli as --option=value" \
    "[ \"\$(cat '$work/calls/replace_options')\" = 'replace${tab}--format=json${tab}--from=line-3${tab}--gateway=198.18.0.254${tab}--interface=lab0${tab}--force${tab}--dhcp=on${tab}--dry-run${tab}--${tab}02:00:00:00:0a:01${tab}-x' ]"
check "--diff: the new device's values as found and as they are to be" \
    "[ \"\$(result replace_run '.diff | [.before.ip, .after.ip, .after.gateway]')\" = '[\"192.168.1.100\",\"198.18.0.51\",\"198.18.0.1\"]' ] &&
     [ \"\$(result replace_check '.diff.after.ip')\" = '\"198.18.0.51\"' ] && [ \"\$(result replace_unchanged .diff)\" = null ]"
check "an old device that still answers fails with kelvaro-cli's message, nothing written" \
    "result replace_old_answers .msg | grep -qF 'the one to be replaced, still answers'"
check "no values known for the old device: the task fails with kelvaro-cli's message" \
    "[ \"\$(result replace_no_values .failed)\" = true ] && result replace_no_values .msg | grep -qF 'no values are known'"

echo "--- no kelvaro-cli"
for name in info_no_cli address_no_cli; do
    if PATH="$system_path" command -v kelvaro-cli >/dev/null; then
        echo "skip: $name (this machine has kelvaro-cli installed)"
        continue
    fi
    check "$name: the task says to install the package" \
        "[ \"\$(result $name .failed)\" = true ] && result $name .msg | grep -qF 'install the kelvaro-cli package'"
done

echo "--- ansible-doc"
for module in device_info device_address device_plan device_undo device_replace; do
    ansible-doc -t module "kelvaro.lan.$module" >"$work/doc" 2>&1
    check "ansible-doc kelvaro.lan.$module shows its options, examples and return values" \
        "grep -q '^OPTIONS' '$work/doc' && grep -q '^EXAMPLES:' '$work/doc' && grep -q '^RETURN VALUES:' '$work/doc'"
    ansible-doc -t module --json "kelvaro.lan.$module" >"$work/doc.json" 2>/dev/null
    documented="$(jq -c ".\"kelvaro.lan.$module\".doc.options | keys" "$work/doc.json")"
    # The options the module takes, as Ansible's own check of its argument spec lists them.
    case "$module" in
        device_info) name=info_unknown_option ;;
        device_address) name=address_unknown_option ;;
        device_plan) name=plan_unknown_option ;;
        device_undo) name=undo_unknown_option ;;
        device_replace) name=replace_unknown_option ;;
    esac
    taken="$(result "$name" .msg | sed -n 's/.*Supported parameters include: \(.*\)\."$/\1/p' |
        tr -d ' ' | tr ',' '\n' | sort | jq -R . | jq -sc .)"
    check "ansible-doc documents exactly the options $module takes ($documented)" \
        "[ -n '$documented' ] && [ '$documented' = '$taken' ]"
    returned="$(jq -c ".\"kelvaro.lan.$module\".return | keys" "$work/doc.json")"
    case "$module" in
        device_info) expected='["devices","drift"]' ;;
        device_address)
            expected='["detail","device","journal_id","rc","result","verified","verified_device","writes"]' ;;
        device_replace)
            expected='["detail","device","journal_id","rc","result","values_from","writes"]' ;;
        device_plan) expected='["changed","devices","run_id","summary"]' ;;
        *) expected='["changed","devices","run_id"]' ;;
    esac
    check "ansible-doc documents what $module returns ($returned)" "[ '$returned' = '$expected' ]"
done

checks_passed
