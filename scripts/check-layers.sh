#!/usr/bin/env bash
# The layers only look down: the core (ops, link, chipdef, messages, common, platform) includes
# nothing of the window's controller or the front ends, and the controller nothing of the front
# ends.
# Every include that names a folder of a layer above counts, in quotes or angle brackets, with
# or without a path in front ("../cli/x.h", "ops/../app/x.h"). Prints each and exits 1 when there
# is one.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
check() {
    local layer=$1 forbidden=$2
    local found grepStatus=0
    found=$(git grep --untracked -nE \
        "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]([^\">]*/)?($forbidden)/" -- "$layer") ||
        grepStatus=$?
    if ((grepStatus > 1)); then
        echo "cannot read the files of $layer/" >&2
        exit 2
    fi
    if [[ -n "$found" ]]; then
        echo "$layer/ includes from a layer above it:"
        echo "$found"
        status=1
    fi
}
for layer in ops link chipdef messages common platform; do
    check "$layer" "app|gui|cli"
done
check app "gui|cli"
exit $status
