#!/usr/bin/env bash
# Draws the window in English and in Japanese into docs/screenshot-en.png and
# docs/screenshot-ja.png. Builds zelvo-screenshot first when needed (build folder: $BUILD_DIR,
# default build/, configured with the default preset when it does not exist yet).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
if [ ! -f "$build_dir/build.ninja" ] && [ ! -f "$build_dir/Makefile" ]; then
    if [ "$build_dir" = build ]; then
        cmake --preset default >/dev/null
    else
        cmake -S . -B "$build_dir" -G Ninja -DZELVO_WERROR=ON >/dev/null
    fi
fi
cmake --build "$build_dir" --target zelvo-screenshot program_files

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A program directory of its own: the shipped chip definitions and a recent-settings file, so
# that the pictures do not depend on what the last run of zelvo chose.
cp "$build_dir/bin/CHIPDEF.INI" "$work/"
printf '[Recent]\r\nCPU=0\r\nRATE=2\r\nCOM=0\r\nWrite File=/home/user/firmware/blink.mhx\r\n' \
    >"$work/datafile.txt"

shoot() {
    local lang=$1 out=$2
    env -u LC_ALL -u LC_MESSAGES LANG="$lang" QT_QPA_PLATFORM=offscreen \
        "$build_dir/gui/zelvo-screenshot" --program-dir "$work" --output "$out"
    echo "$out: $(stat -c %s "$out") bytes"
}
mkdir -p docs
shoot C.UTF-8 docs/screenshot-en.png
shoot ja_JP.UTF-8 docs/screenshot-ja.png
