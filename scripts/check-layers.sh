#!/usr/bin/env bash
# The layers only look down: platform, common, messages, chipdef and link include nothing of image
# preparation, the operations, the board run, the window's controller or the front ends; image
# preparation nothing of the operations and above; the operations nothing of the board run and
# above; the board run nothing of the controller or the front ends; the controller nothing of the
# front ends; the command line nothing of the window's controller or the Qt window. No part of the
# core includes the programs of tools/.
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
check image "ops|run|app|gui|cli|tools"
for layer in link chipdef messages common platform; do
    check "$layer" "image|ops|run|app|gui|cli|tools"
done
check ops "run|app|gui|cli|tools"
check run "app|gui|cli|tools"
check app "gui|cli"
check cli "app|gui"
exit $status
