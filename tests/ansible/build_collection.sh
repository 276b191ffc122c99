#!/usr/bin/env bash
# Builds the kelvaro.lan collection's tarball with ansible-galaxy, as `make ansible` does, checks
# what it holds, and installs it from the file (nothing is fetched) into OUTPUT/collections, where
# the module check and the lab test take it from.
#
#   build_collection.sh COLLECTION_SOURCE OUTPUT PROJECT_VERSION

set -u
source_dir="$1"
output="$2"
project_version="$3"

# shellcheck source=../support/gate.sh
. "$(dirname "$0")/../support/gate.sh"
command -v ansible-galaxy >/dev/null 2>&1 ||
    cannot_run "needs ansible-galaxy (scripts/install-deps.sh installs ansible-core)"

rm -rf "$output"
mkdir -p "$output" || exit 1
export ANSIBLE_HOME="$output/home" ANSIBLE_LOCAL_TEMP="$output/tmp" ANSIBLE_NOCOLOR=1
export ANSIBLE_COLLECTIONS_PATH="$output/collections"
ansible-galaxy collection build --force --output-path "$output" "$source_dir" || exit 1
tarball="$(ls "$output"/kelvaro-lan-*.tar.gz)" || exit 1

# shellcheck source=../support/check.sh
. "$(dirname "$0")/../support/check.sh"

check "the collection's version $(basename "$tarball") follows the project's $project_version" \
    "[ '$(basename "$tarball")' = 'kelvaro-lan-$project_version.0.tar.gz' ]"
tar -tzf "$tarball" | sort >"$output/contents"
for file in MANIFEST.json FILES.json README.md meta/runtime.yml \
    plugins/modules/device_info.py plugins/modules/device_address.py \
    plugins/modules/device_plan.py plugins/modules/device_undo.py plugins/action/device_plan.py \
    plugins/module_utils/kelvaro_cli.py playbooks/site.yml playbooks/undo.yml \
    examples/inventory/hosts.yml examples/inventory/host_vars/site_north.yml \
    examples/inventory/host_vars/site_south.yml; do
    check "the tarball holds $file" "grep -qx '$file' '$output/contents'"
done
check "the tarball holds no compiled Python" "! grep -q -e '__pycache__' -e '\.pyc$' '$output/contents'"

ansible-galaxy collection install --force --offline -p "$output/collections" "$tarball" >/dev/null ||
    exit 1
check "the tarball installs as kelvaro.lan" \
    "[ -f '$output/collections/ansible_collections/kelvaro/lan/plugins/modules/device_address.py' ]"
checks_passed
