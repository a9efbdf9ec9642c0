#!/usr/bin/env bash
# Builds Zelvo and runs every test. With --asan: the AddressSanitizer and UBSan build instead;
# with --windows: the Windows cross build (mingw-w64), its tests run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
[ "${1:-}" = "--asan" ] && preset=asan
[ "${1:-}" = "--windows" ] && preset=windows

scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
[ "$preset" = default ] && ln -sf build/compile_commands.json compile_commands.json
export QT_QPA_PLATFORM=offscreen
ctest --preset "$preset"
