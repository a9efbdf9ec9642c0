#!/usr/bin/env bash
# Builds Zelvo and runs every test: the Windows programs (mingw-w64) first, then the Linux build
# and its tests (those of the Windows programs under Wine among them), then the core's tests
# built for Windows, under Wine. With --asan: the AddressSanitizer and UBSan build instead; with
# --windows: only the Windows build and its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-all}
scripts/install-deps.sh
if [ "$mode" = all ] || [ "$mode" = --windows ]; then
    cmake --preset windows >/dev/null
    cmake --build --preset windows
    # The tests of the Windows programs fail where they would skip for want of them.
    export ZELVO_REQUIRE_WINE=1
fi
if [ "$mode" != --windows ]; then
    preset=default
    [ "$mode" = --asan ] && preset=asan
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    [ "$preset" = default ] && ln -sf build/compile_commands.json compile_commands.json
    export QT_QPA_PLATFORM=offscreen
    ctest --preset "$preset"
fi
if [ "$mode" = all ] || [ "$mode" = --windows ]; then
    ctest --preset windows
fi
