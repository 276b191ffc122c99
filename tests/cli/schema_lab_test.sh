#!/usr/bin/env bash
# kelvaro-cli's JSON and JSON Lines against the schemas it publishes: every command that prints
# records, in both formats, run inside tools/lab/lab.sh with two simulated devices (a plain one
# that takes writes, and a write-protected one with every optional parameter). A record whose
# keys, order or types change without a new shape version fails here, naming the command, the
# record and the field.
#
#   lab.sh --sim "..." --sim "..." -- schema_lab_test.sh KELVARO_CLI SCHEMA_DIR
set -u
cli=$1
schemas=$2
check_py="$(dirname "$0")/schema_check.py"
# shellcheck source=../support/check.sh
. "$(dirname "$0")/../support/check.sh"
ip1=${KELVARO_LAB_DEV1_IP:?run inside tools/lab/lab.sh}
mac1=02-00-5E-00-01-01
mac2=02-00-5E-00-01-02
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# check_output LABEL FORMAT KIND -- COMMAND...: runs kelvaro-cli with COMMAND and checks its stdout.
check_output() {
    local label=$1 form=$2 kind=$3
    shift 4
    "$cli" "$@" > "$work/out" 2> "$work/err"
    local status=$?
    case $status in
        0 | 1 | 2 | 3 | 4) ;;
        *) fail "$label: exit status $status: $(cat "$work/err")" ;;
    esac
    /usr/bin/python3 "$check_py" "$schemas" "$label" "$form" "$kind" < "$work/out" 2> "$work/why" ||
        fail "$(cat "$work/why")"
}

check_output "search --format json" json kelvaro.device/1 -- search --format json
cp "$work/out" "$work/search.json"
check_output "search --format jsonl" jsonl kelvaro.device/1 -- search --format jsonl

check_output "snapshot --format json" json kelvaro.snapshot/1 -- snapshot before --format json
[ "$(jq -c '[.name, (.devices | length)]' "$work/out")" = '["before",2]' ] ||
    fail "snapshot --format json: not the snapshot of both devices: $(cat "$work/out")"
check_output "snapshot --output --format json" json kelvaro.snapshot/1 -- \
    snapshot --output "$work/site.snapshot" --format json

check_output "set --format json" json kelvaro.write-result/1 -- \
    set "$mac1" --ip 198.18.0.61 --mask 255.255.255.0 --gateway 198.18.0.1 --format json
check_output "set --dry-run --format jsonl" jsonl kelvaro.write-result/1 -- \
    set "$mac1" --ip 198.18.0.62 --mask 255.255.255.0 --dry-run --format jsonl
check_output "set, write-protected, --format json" json kelvaro.write-result/1 -- \
    set "$mac2" --ip 198.18.0.63 --mask 255.255.255.0 --format json

printf 'mac,ip,mask,gateway\n%s,198.18.0.71,255.255.255.0,198.18.0.1\n%s,198.18.0.72,255.255.255.0,\n02-00-5E-00-01-99,198.18.0.73,255.255.255.0,\n' \
    "$mac1" "$mac2" > "$work/plan.csv"
check_output "apply --dry-run --format json" json kelvaro.write-result/1 -- \
    apply "$work/plan.csv" --dry-run --format json
check_output "apply --format json" json kelvaro.write-result/1 -- \
    apply "$work/plan.csv" --yes --format json
# A run that nothing undoes later, for the undo of a whole run below.
apply_run=$(jq -r '[.[] | select(.run_id != null)][0].run_id' "$work/out")
check_output "apply --format jsonl" jsonl kelvaro.write-result/1 -- \
    apply "$work/plan.csv" --yes --format jsonl --no-verify

printf 'mac,ip,mask\nnot-a-mac,198.18.0.81,255.255.255.0\n%s,198.18.0.300,255.255.255.0\n' \
    "$mac1" > "$work/bad.csv"
for form in json jsonl; do
    check_output "apply of a bad plan --format $form" "$form" kelvaro.plan-problem/1 -- \
        apply - --yes --format "$form" < "$work/bad.csv"
    [ "$(jq -s 'if .[0] | type == "array" then .[0] else . end | map(.line)' -c "$work/out")" = '[2,3]' ] ||
        fail "apply of a bad plan --format $form: not one record per problem: $(cat "$work/out")"
done

check_output "assign --format json" json kelvaro.write-result/1 -- \
    assign --pool 198.18.0.150-198.18.0.160 --mask 255.255.255.0 --mac "$mac1" --yes --format json
check_output "undo --last --format json" json kelvaro.write-result/1 -- undo --last --yes --format json
check_output "undo --run --format jsonl" jsonl kelvaro.write-result/1 -- \
    undo --run "$apply_run" --yes --format jsonl --no-verify

check_output "replace --dry-run --format json" json kelvaro.write-result/1 -- \
    replace 02-00-5E-00-01-99 "$mac1" --ip 198.18.0.90 --mask 255.255.255.0 --dry-run --format json

# snapshot and diff: the snapshot taken before the writes above differs from the site now, and
# the plan's devices are compared by their lines.
check_output "diff --format json" json kelvaro.drift/1 -- diff before --format json
jq -e '.devices | map(.drift) | index("changed")' "$work/out" > /dev/null ||
    fail "diff --format json: no changed device after the writes: $(cat "$work/out")"
cp "$work/out" "$work/drift.json"
check_output "diff of a plan --format json" json kelvaro.drift/1 -- diff "$work/plan.csv" --format json
check_output "snapshot --list --format json" json kelvaro.snapshot-entry/1 -- snapshot --list --format json

check_output "history --format json" json kelvaro.history-entry/1 -- history --format json
check_output "history --format jsonl" jsonl kelvaro.history-entry/1 -- history --format jsonl

check_output "ping --format json" json kelvaro.echo/1 -- ping "$ip1" -c 2 --format json
check_output "ping --format jsonl" jsonl kelvaro.echo/1 -- ping "$ip1" -c 1 --format jsonl
check_output "exchange --format json" json kelvaro.exchange/1 -- exchange "$ip1" 'version?' --format json
check_output "exchange --format jsonl" jsonl kelvaro.exchange/1 -- exchange "$ip1" 'version?' --format jsonl

# watch: the devices appear, then one is written by another process and is seen changed.
# A short listen leaves port 5002 free most of each second for the write beside it.
"$cli" watch --format jsonl --timeout 300 > "$work/watch" 2> "$work/watch.err" &
watcher=$!
wait_for() {  # wait_for PATTERN: until the watch output holds it, for 30 s at most
    local deadline=$((SECONDS + 30))
    until grep -q "$1" "$work/watch"; do
        [ $SECONDS -lt $deadline ] || return 1
        read -r -t 0.1 < /dev/zero || true
    done
}
wait_for '"appeared"' || fail "watch reported no device: $(cat "$work/watch.err")"
# While watch listens it holds port 5002: a write beside it may find the port taken (exit 3,
# nothing sent) and is tried again.
deadline=$((SECONDS + 30))
until "$cli" set "$mac1" --ip 198.18.0.91 --mask 255.255.255.0 --no-verify > "$work/set" 2>&1; do
    [ $SECONDS -lt $deadline ] || { fail "the write during watch failed: $(cat "$work/set")"; break; }
done
wait_for '"changed"' || fail "watch reported no change: $(cat "$work/watch.err")"
kill -INT "$watcher"
wait "$watcher"
/usr/bin/python3 "$check_py" "$schemas" "watch --format jsonl" jsonl kelvaro.watch-event/1 \
    < "$work/watch" 2> "$work/why" || fail "$(cat "$work/why")"

# The check itself fails on a changed shape, and says where: a type, an extra key, a lost key,
# keys reordered, a record without its version.
jq -c '.[0]' "$work/search.json" > "$work/record"
while IFS='|' read -r change field; do
    jq -c "$change" "$work/record" |
        /usr/bin/python3 "$check_py" "$schemas" "mutated search" jsonl 2> "$work/why" &&
        fail "a search record with $change passed the check"
    grep -q "^mutated search: record 1.*$field" "$work/why" ||
        fail "the check of $change does not name $field: $(cat "$work/why")"
done <<'EOF'
.firmware_major = "3"|field "firmware_major"
. + {"colour": "blue"}|colour
del(.next_modes)|next_modes
{mac} + del(.mac)|keys out of order
del(.schema)|field "schema"
.schema = "kelvaro.device/2"|kelvaro.device/2
EOF

# The same for the records inside a record's lists: a drift's devices and their changes
# (the change and its field apart by '%', as jq's filters hold '|').
while IFS='%' read -r change field; do
    jq -c "$change" "$work/drift.json" |
        /usr/bin/python3 "$check_py" "$schemas" "mutated diff" jsonl 2> "$work/why" &&
        fail "a drift record with $change passed the check"
    grep -q "^mutated diff: record 1.*$field" "$work/why" ||
        fail "the check of $change does not name $field: $(cat "$work/why")"
done <<'EOF'
.devices[0] |= ({mac} + del(.mac))%field "devices/0": keys out of order
.devices |= map(select(.changes != [])) | .devices[0].changes[0] |= ({after} + del(.after))%field "changes/0": keys out of order
.devices[0].drift = "moved"%devices/0/drift
EOF
checks_passed
