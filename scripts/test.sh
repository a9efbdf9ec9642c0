#!/usr/bin/env bash
# Builds Zelvo and runs every test: the Windows programs (mingw-w64) first, then the Linux build
# and its tests (those of the Windows programs under Wine among them), then the core's tests
# built for Windows, under Wine. With --asan: the AddressSanitizer and UBSan build instead.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
[ "${1:-}" = "--asan" ] && preset=asan

scripts/install-deps.sh
if [ "$preset" = default ]; then
    cmake --preset windows >/dev/null
    cmake --build --preset windows
    # The tests of the Windows programs fail where they would skip for want of them.
    export ZELVO_REQUIRE_WINE=1
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
[ "$preset" = default ] && ln -sf build/compile_commands.json compile_commands.json
export QT_QPA_PLATFORM=offscreen
ctest --preset "$preset"
if [ "$preset" = default ]; then
    ctest --preset windows
fi
