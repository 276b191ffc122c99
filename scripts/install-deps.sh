#!/usr/bin/env bash
# Installs the Debian packages that building, testing, packaging and the demo need, when any is
# missing, under the names of the release this machine runs: Debian 12 (bookworm) or Debian 13
# (trixie). A later release is given the names of the latest one that apt offers.
set -euo pipefail

# The names that differ between the releases.
version_id="$(sed -n 's/^VERSION_ID="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' /etc/os-release)"
case "$version_id" in
  12) clang_runtime=libclang-rt-14-dev ;;
  13) clang_runtime=libclang-rt-dev ;;
  *)
    # Debian 13 dropped the clang version from the run-times' name; apt says which one it has.
    clang_runtime=libclang-rt-dev
    if ! apt-cache policy libclang-rt-dev 2>/dev/null | grep -q 'Candidate: [0-9]'; then
      clang_runtime=libclang-rt-14-dev
    fi
    ;;
esac

packages=(
  build-essential cmake pkg-config libx11-dev
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins
  libgtest-dev libgmock-dev
  iproute2
  xvfb xauth x11-utils xdotool netpbm time
  fonts-liberation fonts-dejavu-core
  # the Debian packages (dpkg-buildpackage with debhelper) and their checks
  dpkg-dev debhelper lintian desktop-file-utils appstream file
  # a root of the other supported release for its tests (scripts/debian-root.sh)
  debootstrap
  # make fuzz: clang with the libFuzzer and sanitizer run-times
  clang "$clang_runtime"
  # make lint: the C++ layout and the shell scripts
  clang-format shellcheck
  # make bench: one D-Bus session bus around the measured programs (dbus-run-session), and
  # ping, the yardstick of kelvaro-cli ping
  dbus-daemon iputils-ping
  # the Ansible collection (make ansible) and its tests: the lab test runs its own sshd, with
  # keys made for the run, in the lab's namespaces only; jq reads the results
  ansible-core openssh-client openssh-server jq
  # ansible-test sanity's checks, and the check of kelvaro-cli's JSON against its schemas
  python3-venv python3-voluptuous python3-pycodestyle pylint yamllint python3-jsonschema
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# No service that a package brings is started while it installs (policy-rc.d, when the machine
# has none of its own): the SSH server of the tests is never meant to listen on this machine.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  trap '$sudo rm -f "$policy"' EXIT
fi
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"

# The tests need only the sshd program, which they start themselves inside the lab. An SSH
# server that this script brought onto the machine is not left listening on its networks.
for package in "${missing[@]}"; do
  if [ "$package" = openssh-server ] && command -v systemctl >/dev/null 2>&1; then
    $sudo systemctl disable --now ssh.service ssh.socket >/dev/null 2>&1 || true
  fi
done
