#!/bin/bash
# Removes what the last `make install` from a build directory put: the files
# named in that build's install manifest (below DESTDIR when it is set), then
# the folders of kelp's own (lib/kelp, include/kelp) once they are empty.
#   scripts/uninstall.sh BUILD-DIR
set -euo pipefail
manifest=${1:?usage: scripts/uninstall.sh BUILD-DIR}/install_manifest.txt
if [ ! -f "$manifest" ]; then
    echo "nothing to uninstall: $manifest is missing (make install writes it)" >&2
    exit 1
fi
folders=()
while IFS= read -r file || [ -n "$file" ]; do
    [ -n "$file" ] || continue
    target=${DESTDIR:-}$file
    if [ -e "$target" ] || [ -L "$target" ]; then
        rm -f -- "$target"
        echo "-- Removed: $target"
    fi
    folder=$(dirname -- "$target")
    [ "$(basename -- "$folder")" != kelp ] || folders+=("$folder")
done <"$manifest"
for folder in "${folders[@]}"; do
    rmdir -- "$folder" 2>/dev/null || true
done
