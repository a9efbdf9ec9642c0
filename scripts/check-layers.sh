#!/usr/bin/env bash
# The layers only look down: the core (ops, image, link, chipdef, messages, platform) includes
# nothing of the window's controller, the front ends or the programs of tools/; image preparation
# nothing of the sessions above it, and what it is built on neither of them; the controller
# nothing of the front ends.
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
check ops "app|gui|cli|tools"
check image "ops|app|gui|cli|tools"
for layer in link chipdef messages platform; do
    check "$layer" "image|ops|app|gui|cli|tools"
done
check app "gui|cli"
exit $status
