#!/bin/bash
# Installs what the build and the tests need and is not there yet.
# As root it uses apt-get; otherwise it names the missing packages and stops.
# When another package manager run holds the package database's lock, it
# waits for it (up to lock_wait seconds) instead of failing.
set -euo pipefail

# man-db: the tests check that the manual pages render without warnings;
# valgrind: a test runs the shell under it; tmux: the line editor's tests
# look at the screen as a person sees it.
packages=(cmake g++ make pkg-config libaudit-dev libgtest-dev libgmock-dev
          libedit-dev libbenchmark-dev gcc-multilib man-db valgrind tmux)

lock_wait=${KELP_DEPS_LOCK_WAIT:-600}

# Whether a dpkg-query ${Status} ("WANT FLAG STATE") is that of an installed
# package. A package whose only pending work is a trigger (triggers-pending,
# triggers-awaited: left so by another run that has not finished them yet)
# is installed and usable; half-installed, unpacked, half-configured or
# config-files ones are not, nor one in need of a reinstallation.
installed_status() {
    local want flag state
    read -r want flag state <<<"$1"
    [[ $want == install || $want == hold ]] || return 1
    [[ $flag == ok ]] || return 1
    [[ $state == installed || $state == triggers-pending || $state == triggers-awaited ]]
}

# apt-get update takes the package lists' lock, which DPkg::Lock::Timeout
# does not cover: it is tried again while another run holds it.
update_lists() {
    local waited=0 output
    while ! output=$(apt-get -o DPkg::Lock::Timeout="$lock_wait" update -qq </dev/null 2>&1); do
        if [[ $output != *"Could not get lock"* || $waited -ge $lock_wait ]]; then
            printf '%s\n' "$output" >&2
            return 1
        fi
        [[ $waited -eq 0 ]] && echo "waiting for another package manager run to end" >&2
        sleep 2
        waited=$((waited + 2))
    done
    [[ -z $output ]] || printf '%s\n' "$output" >&2
}

main() {
    packages+=("$@")
    local missing=() p status
    for p in "${packages[@]}"; do
        status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) || status=""
        installed_status "$status" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages, install them with: sudo apt-get install ${missing[*]}" >&2
        return 1
    fi
    echo "installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    update_lists
    apt-get -o DPkg::Lock::Timeout="$lock_wait" install -y -qq --no-install-recommends \
        "${missing[@]}" </dev/null >&2
}

# Sourced (by the tests), it only defines its functions.
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
    main "$@"
fi
