#!/usr/bin/env bash
# Lists every include of a folder that a folder may not use: each folder includes its own headers
# and those of the folders it stands on, never those of a folder above it. Exits 1 when it finds one.
set -euo pipefail
cd "$(dirname "$0")/.."

layers="platform shell net props chat room3d admin plugins resources app"
dirs=()
for d in $layers; do [ -d "$d" ] && dirs+=("$d"); done
grep -rnoE '^[[:space:]]*#[[:space:]]*include "[a-z0-9_]+/' "${dirs[@]}" \
    --include='*.cpp' --include='*.h' --include='*.c' |
awk -v layers="$layers" '
BEGIN {
    allowed["platform"] = "platform"
    allowed["shell"] = "platform shell"
    allowed["net"] = "platform shell net"
    allowed["props"] = "platform shell net props"
    allowed["chat"] = "platform shell net props chat"
    allowed["room3d"] = "platform shell net props chat room3d"
    allowed["admin"] = "platform shell net props chat admin"
    allowed["plugins"] = "platform shell net props chat plugins"
    allowed["resources"] = "platform resources"
    allowed["app"] = layers
    n = split(layers, all, " ")
    for (i = 1; i <= n; ++i) known[all[i]] = 1
}
{
    file = $0; sub(/:.*/, "", file)
    dir = file; sub(/\/.*/, "", dir)
    target = $0; sub(/.*#[[:space:]]*include "/, "", target); sub(/\/$/, "", target)
    if (!(target in known)) next
    if (index(" " allowed[dir] " ", " " target " ") == 0) {
        print file " includes " target "/, above " dir "/"
        bad = 1
    }
}
END { exit bad }'
