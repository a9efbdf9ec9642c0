#!/usr/bin/env bash
# Takes the pictures of the native Windows window, zelvo.exe under Wine on a virtual display, in
# English and in Japanese, into docs/screenshot-windows-en.png and docs/screenshot-windows-ja.png.
# Builds the Windows programs (windows preset) and the test that drives them (default preset)
# first; the test takes the pictures as it checks the window.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset windows >/dev/null
cmake --build --preset windows --target zelvo zelvo-window-probe program_files
[ -f build/build.ninja ] || cmake --preset default >/dev/null
cmake --build --preset default --target zelvo_win32_window_tests zelvo-sim program_files

mkdir -p docs
ZELVO_REQUIRE_WINE=1 ZELVO_SCREENSHOT_DIR="$PWD/docs" \
    build/tests-bin/zelvo_win32_window_tests --gtest_filter='*OpensDownloads*' --gtest_brief=1
for f in docs/screenshot-windows-en.png docs/screenshot-windows-ja.png; do
    echo "$f: $(stat -c %s "$f") bytes"
done
