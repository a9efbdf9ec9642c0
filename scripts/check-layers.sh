#!/usr/bin/env bash
# The layers only look down: the core (ops, link, chipdef, messages, platform) includes nothing of
# the window's controller or the front ends, and the controller nothing of the front ends.
# Prints every include that looks up and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
check() {
    local layer=$1 forbidden=$2
    local found
    found=$(git ls-files "$layer/*.cpp" "$layer/*.h" |
        xargs -r grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"($forbidden)/" || true)
    if [[ -n "$found" ]]; then
        echo "$layer/ includes from a layer above it:"
        echo "$found"
        status=1
    fi
}
for layer in ops link chipdef messages platform; do
    check "$layer" "app|gui|cli"
done
check app "gui|cli"
exit $status
