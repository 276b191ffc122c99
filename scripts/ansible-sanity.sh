#!/usr/bin/env bash
# ansible-test sanity over the kelvaro.lan collection, offline, with Debian's packages only.
#
#   scripts/ansible-sanity.sh [ANSIBLE-TEST SANITY OPTIONS...]
#
# ansible-test wants the collection at a path .../ansible_collections/kelvaro/lan inside a git
# checkout of its own, and it runs every check that needs Python packages in a virtual
# environment which it fills from PyPI. No registry is reachable here, so the collection is
# copied into a temporary folder with a git repository of its own, and each environment that
# ansible-test asks for is made ready before it would fill it: the system's Python with its site
# packages (Debian's python3-voluptuous, python3-yaml, python3-jinja2, pylint, yamllint,
# python3-pycodestyle, installed by scripts/install-deps.sh), at the path ansible-test names,
# marked as complete. The versions are Debian's, not ansible-test's pins.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Checks that cannot run from Debian's packages, by name:
#   changelog  needs antsibull-changelog and rstcheck, which Debian 12 does not package
#              (changelogs/changelog.yaml is kept in antsibull-changelog's format by hand)
#   pslint     needs PowerShell and PSScriptAnalyzer; the collection has no PowerShell
skipped=(changelog pslint)

work=$(mktemp -d)
trap '[ -n "${KEEP_SANITY:-}" ] || rm -rf "$work"' EXIT
collection=$work/ansible_collections/kelvaro/lan
mkdir -p "$collection"
cp -a "$root/ansible/ansible_collections/kelvaro/lan/." "$collection/"
find "$collection" -name __pycache__ -prune -exec rm -rf {} +
git -C "$collection" init -q
git -C "$collection" add -A

python=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
# Debian's own Python, whatever else PATH offers: its site packages are what the checks use.
arguments=(sanity --python "$python" --python-interpreter /usr/bin/python3 --color no)
for name in "${skipped[@]}"; do arguments+=(--skip-test "$name"); done

# The environments live in the temporary folder, not in the home of whoever runs this.
export HOME=$work/home
mkdir -p "$HOME"
log=$work/ansible-test.log
# Each round either passes, fails on a finding, or names one more environment to make ready.
for _ in $(seq 1 30); do
    if (cd "$collection" && ansible-test "${arguments[@]}" "$@") > "$log" 2>&1; then
        grep -v '^WARNING: .*locale' "$log" || true
        exit 0
    fi
    venv=$(sed -n 's|^FATAL: Python .* at "\(.*\)/bin/python" does not have pip available.*|\1|p' "$log")
    case $venv in
        "$HOME"/.ansible/test/*) ;;
        *)
            cat "$log"
            echo "ansible-sanity: ansible-test sanity failed" >&2
            exit 1
            ;;
    esac
    /usr/bin/python3 -m venv --clear --system-site-packages --without-pip "$venv"
    /usr/bin/python3 -c 'import yaml; print("true" if yaml.__with_libyaml__ else "false")' \
        > "$venv/meta.yaml.json"
    echo '[]' > "$venv/meta.install.json"
    touch "$venv/marker.txt"
done
cat "$log"
echo "ansible-sanity: ansible-test kept asking for environments" >&2
exit 1
