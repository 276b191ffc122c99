#!/usr/bin/env bash
# Builds the Debian packages kelvaro-cli and kelvaro with dpkg-buildpackage from debian/, for the
# release this machine runs, and leaves them in OUTPUT (with their .buildinfo, .changes and debug
# symbol packages).
#
#   scripts/build-debs.sh OUTPUT [BUILT]
#
# Without BUILT, `dpkg-buildpackage -us -uc -b` builds everything afresh and runs the unit tests,
# as Debian builds a package. With BUILT, a CMake build folder of this source that is already
# built, the packages are made from that build, without a second one (the project's package tests
# do so, to test the packages of the very programs they test).
#
# dpkg-buildpackage works in the source folder it is given and writes its results beside it: it
# runs here in a copy of the source, OUTPUT/debian-source/kelvaro, so that neither the checkout
# nor its parent folder is written to.

set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    sed -n '2,/^$/s/^# \{0,1\}//p' "$0" >&2
    exit 2
fi
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$1"
output="$(cd "$1" && pwd)"
built=""
if [ $# -eq 2 ]; then
    built="$(cd "$2" && pwd)"
    [ -f "$built/CMakeCache.txt" ] || { echo "build-debs.sh: $built is no CMake build folder" >&2; exit 2; }
fi
for tool in dpkg-buildpackage dh; do
    command -v "$tool" >/dev/null 2>&1 ||
        { echo "build-debs.sh: needs $tool (scripts/install-deps.sh installs it)" >&2; exit 2; }
done

stage="$output/debian-source"
copy="$stage/kelvaro"
rm -rf "$stage"
mkdir -p "$copy"
# The source as it stands: tracked and new files, without what .gitignore leaves out (the build
# folders), or the whole folder without its build folders where it is no git checkout.
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
        tar --null -T - -cf -) | tar -C "$copy" -xf -
else
    tar -C "$source_dir" --exclude='./build*' -cf - . | tar -C "$copy" -xf -
fi

jobs="${JOBS:-$(nproc)}"
options=(-us -uc -b "-j$jobs")
if [ -n "$built" ]; then
    # No clean: the build folder is the caller's.
    options+=(-nc)
    export KELVARO_PREBUILT="$built"
fi
(cd "$copy" && dpkg-buildpackage "${options[@]}")

# What dpkg-buildpackage wrote beside the copy, named by debian/files.
shopt -s nullglob
results=("$stage"/*.deb "$stage"/*.ddeb "$stage"/*.buildinfo "$stage"/*.changes)
[ ${#results[@]} -gt 0 ] || { echo "build-debs.sh: dpkg-buildpackage left no package" >&2; exit 1; }
mv -f "${results[@]}" "$output/"
rm -rf "$stage"
for result in "${results[@]}"; do echo "$output/$(basename "$result")"; done
