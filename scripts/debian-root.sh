#!/usr/bin/env bash
# Runs a command inside a root of another Debian release (Debian 13, trixie, unless told), made
# with debootstrap from the Debian archive this machine already uses, to build and test the project
# there. Needs root.
#
#   scripts/debian-root.sh [--release NAME] [--roots DIR] [--mirror URI] [--fresh] [--bind DIR] \
#                          -- COMMAND...
#
#   --release NAME  the release's code name (trixie)
#   --mirror URI    the Debian archive to make a root from (the one this machine's apt sources
#                   name, without a security archive when given)
#   --roots DIR     where the roots are kept (build/roots): DIR/NAME-base is the release as
#                   debootstrap made it, never changed, DIR/NAME the working root made from it
#                   once, with the project's packages installed by the first command that asks
#   --fresh         run in a throwaway copy of the base root instead (a fresh machine of that
#                   release, to install built packages into), removed afterwards
#   --bind DIR      DIR of this machine, read-only at /kelvaro/bind inside
#
# Before COMMAND runs, the project's source (without its build folders) is copied to /kelvaro/src
# of the working root, over what an earlier run left there, so that the root's build folders
# (/kelvaro/src/build*) keep their objects; COMMAND runs in /kelvaro/src as root, with CI, JOBS
# and CMake's compiler launchers passed on (ccache is in the working root), e.g. `scripts/debian-root.sh -- make test`. Each run happens in a mount namespace
# of its own: the root's / bound onto itself, with /proc, /sys, /dev and a fresh /run and /tmp
# inside, so that the lab's network namespaces work there, and nothing stays mounted on this
# machine afterwards. The exit status is COMMAND's; a root that cannot be made (no debootstrap, no
# archive of that release, no space) is 2, after a line that says what is missing. Nothing outside
# the roots' folder is changed, except that debootstrap itself is installed when missing.

set -euo pipefail

readonly CANNOT=2
# The base system, the project's packages and a build of each configuration.
readonly NEEDED_MIB=8192

usage() {
    sed -n '2,/^$/s/^# \{0,1\}//p' "$0" >&2
    exit "$CANNOT"
}

cannot() {
    echo "debian-root.sh: cannot make the $release root: $*" >&2
    exit "$CANNOT"
}

source_dir="$(cd "$(dirname "$0")/.." && pwd)"
release=trixie
roots="$source_dir/build/roots"
fresh=0
bind=""
mirror=""
while [ $# -gt 0 ]; do
    case "$1" in
        --release) release="${2:?}"; shift 2 ;;
        --roots) roots="${2:?}"; shift 2 ;;
        --mirror) mirror="${2:?}"; shift 2 ;;
        --fresh) fresh=1; shift ;;
        --bind) bind="$(cd "${2:?}" && pwd)"; shift 2 ;;
        --) shift; break ;;
        *) usage ;;
    esac
done
[ $# -gt 0 ] || usage
[ "$(id -u)" -eq 0 ] || cannot "needs root (debootstrap, chroot and mounts)"
case "$release" in *[!a-z]* | "") cannot "no release named '$release'" ;; esac

# The archive this machine's own sources name: its main archive and, when it has one, its
# security archive (deb822 .sources files or one-line sources.list entries).
archive_uris() {
    local files=(/etc/apt/sources.list.d/*.sources /etc/apt/sources.list /etc/apt/sources.list.d/*.list)
    local file
    for file in "${files[@]}"; do
        [ -f "$file" ] || continue
        case "$file" in
            *.sources) sed -n 's/^URIs:[[:space:]]*//p' "$file" | tr ' ' '\n' ;;
            *) sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\{0,1\}\([^[:space:]]\+\).*/\2/p' "$file" ;;
        esac
    done | grep -E '^(https?|file)://' || true
}
security=""
if [ -z "$mirror" ]; then
    uris="$(archive_uris)"
    mirror="$(echo "$uris" | grep -E '/debian/?$' | head -n 1 || true)"
    security="$(echo "$uris" | grep -E '/debian-security/?$' | head -n 1 || true)"
fi
[ -n "$mirror" ] || cannot "this machine's apt sources name no Debian archive (a URI ending in /debian)"
mirror="${mirror%/}"
security="${security%/}"

base="$roots/$release-base"
work="$roots/$release"
mkdir -p "$roots"

make_base() {
    local available_mib
    available_mib=$(($(df --output=avail -k "$roots" | tail -n 1) / 1024))
    [ "$available_mib" -ge "$NEEDED_MIB" ] ||
        cannot "needs ${NEEDED_MIB} MiB free in $roots, has ${available_mib} MiB"
    if ! command -v debootstrap >/dev/null 2>&1; then
        echo "debian-root.sh: installing debootstrap" >&2
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap \
            >&2 || cannot "debootstrap is missing and apt-get cannot install it"
    fi
    [ -f "/usr/share/debootstrap/scripts/$release" ] ||
        cannot "this machine's debootstrap knows no release '$release' (a newer debootstrap does)"
    rm -rf "$base.partial"
    echo "debian-root.sh: making the $release root from $mirror (once)" >&2
    if ! debootstrap --variant=minbase "$release" "$base.partial" "$mirror" >&2; then
        local log="$base.partial/debootstrap/debootstrap.log"
        [ -f "$log" ] && tail -n 5 "$log" >&2
        rm -rf "$base.partial"
        cannot "debootstrap cannot fetch $release from $mirror (does the archive hold it?)"
    fi
    {
        echo "deb $mirror $release main"
        echo "deb $mirror $release-updates main"
        [ -n "$security" ] && echo "deb $security $release-security main"
    } >"$base.partial/etc/apt/sources.list"
    # No service that a package brings starts inside the root.
    printf '#!/bin/sh\nexit 101\n' >"$base.partial/usr/sbin/policy-rc.d"
    chmod 755 "$base.partial/usr/sbin/policy-rc.d"
    mv "$base.partial" "$base"
}

[ -d "$base" ] || make_base
prepare=0
if [ "$fresh" -eq 1 ]; then
    prepare=fresh
    target="$(mktemp -d "$roots/$release-fresh.XXXXXX")"
    trap 'rm -rf "$target"' EXIT
    cp -a "$base/." "$target/"
else
    if [ ! -d "$work" ]; then
        rm -rf "$work.partial"
        cp -a "$base" "$work.partial"
        mv "$work.partial" "$work"
    fi
    target="$work"
    [ -f "$work/kelvaro/prepared" ] || prepare=1
    # The source as it stands (tracked and new files, without what .gitignore names), or the
    # whole folder without its build folders where it is no git checkout.
    mkdir -p "$target/kelvaro/src"
    find "$target/kelvaro/src" -mindepth 1 -maxdepth 1 ! -name 'build*' -exec rm -rf {} +
    if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
            while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
            tar --null -T - -cf -) | tar -C "$target/kelvaro/src" -xf -
    else
        tar -C "$source_dir" --exclude='./build*' -cf - . | tar -C "$target/kelvaro/src" -xf -
    fi
fi
mkdir -p "$target/kelvaro/bind"

# In a mount namespace of its own: every mount below ends with the command.
# shellcheck disable=SC2016  # expanded by the inner shell
exec unshare --mount --propagation private bash -c '
    set -e
    target="$1" bind="$2" prepare="$3"; shift 3
    mount --bind "$target" "$target"
    mount -t proc proc "$target/proc"
    mount -t sysfs sysfs "$target/sys"
    mount --rbind /dev "$target/dev"
    mount -t tmpfs -o mode=755 tmpfs "$target/run"
    mount -t tmpfs -o mode=1777 tmpfs "$target/tmp"
    if [ -n "$bind" ]; then
        mount --bind "$bind" "$target/kelvaro/bind"
        mount -o remount,bind,ro "$target/kelvaro/bind"
    fi
    cp /etc/resolv.conf "$target/etc/resolv.conf" 2>/dev/null || true
    cd "$target"
    environment=(PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}")
    for name in CI JOBS; do
        [ -n "${!name:-}" ] && environment+=("$name=${!name}")
    done
    # The working root gets what a checkout needs to start from: make (install-deps does the
    # rest) and ccache, which keeps the objects of a build folder that a run rebuilds.
    if [ "$prepare" = 1 ]; then
        chroot "$target" /usr/bin/env -i "${environment[@]}" DEBIAN_FRONTEND=noninteractive \
            sh -c "apt-get update -q && apt-get install -y -q --no-install-recommends make ccache" >&2
        touch "$target/kelvaro/prepared"
    fi
    for name in CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER; do
        [ -n "${!name:-}" ] && [ "$prepare" != fresh ] && environment+=("$name=${!name}")
    done
    exec chroot "$target" /usr/bin/env -i "${environment[@]}" \
        /bin/sh -c "cd /kelvaro/src 2>/dev/null || cd /; exec \"\$@\"" sh "$@"
' bash "$target" "$bind" "$prepare" "$@"
