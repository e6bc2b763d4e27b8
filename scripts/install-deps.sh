#!/bin/bash
# Installs what the build and the tests need and is not there yet.
# As root it uses apt-get; otherwise it names the missing packages and stops.
set -euo pipefail

# man-db: the tests check that the manual pages render without warnings;
# valgrind: a test runs the shell under it.
packages=(cmake g++ make pkg-config libaudit-dev libgtest-dev libgmock-dev
          libedit-dev libbenchmark-dev gcc-multilib man-db valgrind)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages, install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq </dev/null >&2
apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >&2
