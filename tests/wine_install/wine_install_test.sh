#!/usr/bin/env bash
# The Windows installer under Wine, unattended, in a throwaway Wine prefix:
#
#   tests/wine_install/wine_install_test.sh [SETUP_EXE ZIP]
#
# Without arguments it makes both with scripts/package-windows.sh. It installs with /S, first in
# Japanese, then again in English over it (the earlier copy's uninstaller clears it first), and
# checks the program folder (the zip's files, the marker, the uninstaller, nothing else), the
# Add/Remove Programs entry and the start menu. The installed zelvo-cli.exe then programs the
# simulated chip on COM5 (zelvo-sim on a pseudo-terminal that the prefix maps to COM5): Auto and
# Read + Compare, the chip's flash equal to the write file as srec_cat reads it. The installed
# copy must read the user's CHIPDEF.INI from %APPDATA%\Zelvo and work in %LOCALAPPDATA%\Zelvo
# without a byte changing in the program folder, while the unpacked zip keeps to its own folder.
# Last, the uninstaller, run as its QuietUninstallString says, must take away the program folder,
# the start menu folder and the registry entry, and leave the user's files.
#
# Needs the Linux build's zelvo-sim (built here when missing), wine, srec_cat and localedef.
set -euo pipefail
cd "$(dirname "$0")/../.."
# UTF-8, so that Wine sees the Japanese file names as they were written.
export LC_ALL=C.UTF-8

if [ $# -eq 2 ]; then
    setup="$(realpath "$1")"
    zip="$(realpath "$2")"
elif [ $# -eq 0 ]; then
    mapfile -t made < <(scripts/package-windows.sh)
    setup="${made[0]}"
    zip="${made[1]}"
else
    echo "usage: $0 [SETUP_EXE ZIP]" >&2
    exit 2
fi

sim=build/bin/zelvo-sim
if [ ! -x "$sim" ]; then
    [ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
    cmake --build --preset default --target zelvo-sim program_files >/dev/null
fi
sim="$(realpath "$sim")"

tmp="$(mktemp -d)"
sim_pid=
export WINEPREFIX="$tmp/prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko prompts, and no start menu entries copied into the desktop's menus.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine links the prefix's Documents and Desktop to folders in HOME: a home of the test's own.
export HOME="$tmp/home"
mkdir -p "$HOME"
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    wineserver -k 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
check() { # check DESCRIPTION COMMAND...
    local what="$1"
    shift
    if "$@"; then echo "ok: $what"; else fail "$what"; fi
}
not() { ! "$@" >/dev/null 2>&1; }
# Runs a Windows program with a time limit; its output without carriage returns.
win() {
    timeout 120 wine "$@" | tr -d '\r'
    return "${PIPESTATUS[0]}"
}
# The Unix path of a Windows path, or of the value of a Windows environment variable.
unix_path() { winepath -u "$1" 2>/dev/null; }
win_env() { win cmd /c echo "%$1%"; }
# Files (with their sizes) and folders below a folder, one a line; "-" when it does not exist.
listing() {
    if [ -d "$1" ]; then
        (cd "$1" && find . -mindepth 1 \( -type f -printf 'f %s %P\n' \) -o -printf '%y %P\n' | sort)
    else
        echo -
    fi
}

echo "== a fresh Wine prefix"
timeout 300 wineboot -i >/dev/null 2>&1
wineserver -w

key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zelvo'
program_files="$(unix_path "$(win_env ProgramW6432)")"
install="$program_files/Zelvo"
menu="$(unix_path "$(win_env ProgramData)")/Microsoft/Windows/Start Menu/Programs/Zelvo"
appdata="$(unix_path "$(win_env APPDATA)")/Zelvo"
localappdata="$(unix_path "$(win_env LOCALAPPDATA)")/Zelvo"
if [ -z "$program_files" ] || [ ! -d "$program_files" ]; then
    echo "FAIL: the prefix has no Program Files folder" >&2
    exit 1
fi

echo "== the zip"
mkdir "$tmp/unpacked"
(cd "$tmp/unpacked" && cmake -E tar xf "$zip")
top="$(ls "$tmp/unpacked")"
unpacked="$tmp/unpacked/$top"
check "the zip holds one folder, named after the zip" [ "$top.zip" = "${zip##*/}" ]
check "the zip holds the required programs" \
    test -f "$unpacked/zelvo-cli.exe" -a -f "$unpacked/hxcv.exe" -a -f "$unpacked/zelvo-batch.exe"
check "the zip holds the chip definitions, a loader and the example" \
    test -f "$unpacked/CHIPDEF.INI" -a -f "$unpacked/EXAMPLE16.BIN" -a -f "$unpacked/examples/demo.mhx"
check "the zip has no installed-copy marker" [ ! -e "$unpacked/zelvo.installed" ]

echo "== installing in Japanese"
mkdir "$tmp/locale"
localedef -i ja_JP -f UTF-8 "$tmp/locale/ja_JP.UTF-8" 2>/dev/null ||
    [ -f "$tmp/locale/ja_JP.UTF-8/LC_CTYPE" ] || fail "localedef made no ja_JP.UTF-8 locale"
timeout 120 env LOCPATH="$tmp/locale" LC_ALL=ja_JP.UTF-8 wine "$setup" /S ||
    fail "the installer in Japanese ended with $?"
check "the Japanese start menu entry for the command prompt" \
    test -f "$menu/Zelvo コマンド プロンプト.lnk"

echo "== installing in English over it"
echo "a user's file" >"$install/notes.txt"
win "$setup" /S || fail "the installer ended with $?"
wineserver -w

expected="$( (listing "$unpacked" && echo "f 0 zelvo.installed" &&
    echo "f $(stat -c %s "$install/uninstall.exe" 2>/dev/null) uninstall.exe" &&
    echo "f $(stat -c %s "$install/notes.txt") notes.txt") | sort)"
check "the program folder holds the zip's files, the marker, the uninstaller and the user's file" \
    [ "$(listing "$install")" = "$expected" ]
differ=
while read -r f; do
    cmp -s "$unpacked/$f" "$install/$f" || differ+=" $f"
done < <(cd "$unpacked" && find . -type f -printf '%P\n')
check "every installed file is the zip's${differ:+ (not:$differ)}" [ -z "$differ" ]
rm "$install/notes.txt"
check "the start menu has the English entry for the command prompt, not the Japanese one" \
    test -f "$menu/Zelvo command prompt.lnk" -a ! -e "$menu/Zelvo コマンド プロンプト.lnk"
if [ -f "$unpacked/zelvo.exe" ]; then
    check "the start menu has the window" test -f "$menu/Zelvo.lnk"
fi
check "the prompt starts in the user's folder with the program folder on its PATH" \
    grep -qF 'cd /d "%USERPROFILE%" && set "PATH=C:\Program Files\Zelvo;%PATH%"' \
    <(strings -el "$menu/Zelvo command prompt.lnk")

reg="$(win reg query "$key")" || fail "no registry key $key"
value() { sed -n "s/^ *$1 *REG_[A-Z]* *//p" <<<"$reg"; }
check "DisplayName" [ "$(value DisplayName)" = Zelvo ]
check "DisplayVersion is the package's" [ "zelvo-$(value DisplayVersion)-setup.exe" = "${setup##*/}" ]
check "Publisher" [ -n "$(value Publisher)" ]
check "InstallLocation" [ "$(value InstallLocation)" = 'C:\Program Files\Zelvo' ]
check "UninstallString" [ "$(value UninstallString)" = '"C:\Program Files\Zelvo\uninstall.exe"' ]
check "QuietUninstallString" \
    [ "$(value QuietUninstallString)" = '"C:\Program Files\Zelvo\uninstall.exe" /S' ]
if [ -f "$unpacked/zelvo.exe" ]; then
    check "DisplayIcon is the window's" [ "$(value DisplayIcon)" = '"C:\Program Files\Zelvo\zelvo.exe",0' ]
fi
check "NoModify and NoRepair" [ "$(value NoModify)$(value NoRepair)" = 0x10x1 ]
size_kb=$(($(du -sk --apparent-size "$install" | cut -f1)))
estimated=$(($(value EstimatedSize)))
check "EstimatedSize ($estimated KiB) is the program folder's ($size_kb KiB)" \
    [ $((estimated * 10)) -ge $((size_kb * 9)) -a $((estimated * 10)) -le $((size_kb * 11)) ]
check "the installer made no user folders" [ ! -e "$appdata" -a ! -e "$localappdata" ]

echo "== the chips the user defines, the installed copy and the unpacked zip"
# A chip of the user's own: the installed copy reads %APPDATA%\Zelvo\CHIPDEF.INI first.
mkdir -p "$appdata"
{ cat "$install/CHIPDEF.INI" && printf '\r\n[MYCHIP]\r\n' &&
    sed -n '/^\[EXAMPLE16\]/,/^$/p' "$install/CHIPDEF.INI" | tail -n +2; } >"$appdata/CHIPDEF.INI"
out="$(win "$unpacked/zelvo-cli.exe" chips)" || fail "the unpacked zelvo-cli.exe chips ended with $?"
check "the unpacked copy lists the chips of its own CHIPDEF.INI" \
    grep -q '^EXAMPLE16' <<<"$out"
check "the unpacked copy does not read the user's CHIPDEF.INI" not grep -q '^MYCHIP' <<<"$out"
check "the unpacked copy made no folder in %LOCALAPPDATA%" [ ! -e "$localappdata" ]
out="$(win "$install/zelvo-cli.exe" chips)" || fail "the installed zelvo-cli.exe chips ended with $?"
check "the installed copy reads the user's CHIPDEF.INI in %APPDATA%\\Zelvo" grep -q '^MYCHIP' <<<"$out"

echo "== the installed copy programs the simulated chip on COM5"
before="$(listing "$install")"
if ! grep -q -- --any-rate <<<"$("$sim" --help)"; then
    fail "zelvo-sim has no --any-rate option: the chip cannot hear a line whose rate Wine does not set"
else
    "$sim" --chip EXAMPLE16 --clock 8MHz --chipdef "$install/CHIPDEF.INI" --any-rate \
        --expect-loader "$install/EXAMPLE16.BIN" --link "$WINEPREFIX/dosdevices/com5" \
        --flash-file "$tmp/flash.bin" >"$tmp/sim.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do
        grep -q '^ready' "$tmp/sim.out" && break
        sleep 0.05
    done
    grep -q '^ready' "$tmp/sim.out" || fail "the simulator did not start: $(cat "$tmp/sim.out")"
    mkdir "$tmp/job"
    cp "$install/examples/demo.mhx" "$tmp/job/demo.mhx"
    status=0
    out="$(win "$install/zelvo-cli.exe" --chip EXAMPLE16 --clock 8MHz --port COM5 \
        --write "$(winepath -w "$tmp/job/demo.mhx")" auto read-compare 2>&1)" || status=$?
    echo "$out" | grep -v '^\s*$' | tail -n 5
    check "zelvo-cli.exe auto read-compare ends with 0 (it ended with $status)" [ $status -eq 0 ]
    check "Auto said All OK" grep -q 'All OK' <<<"$out"
    check "Read + Compare said Compare OK" grep -q 'Compare OK' <<<"$out"
    # The Wine server holds the pseudo-terminal as its controlling terminal: the simulator's end
    # of it goes away only after the server has ended, or the hang-up makes the server dump its
    # objects onto the output.
    wineserver -w
    kill "$sim_pid"
    wait "$sim_pid" || true
    sim_pid=
    srec_cat "$tmp/job/demo.mhx" -crop 0xFE0000 0x1000000 -fill 0xFF 0xFE0000 0x1000000 \
        -offset -0xFE0000 -o "$tmp/expected.bin" -binary
    check "the chip's flash is the write file" cmp -s "$tmp/flash.bin" "$tmp/expected.bin"
fi
check "the run changed nothing in the program folder" [ "$(listing "$install")" = "$before" ]
check "the run worked in %LOCALAPPDATA%\\Zelvo" [ -d "$localappdata" ]
check "the run left no working folder behind" \
    [ -z "$(find "$localappdata" -mindepth 1 -maxdepth 1 -name 'run-*' 2>/dev/null)" ]

echo "== uninstalling as Add/Remove Programs would, unattended"
quiet="$(value QuietUninstallString)"
uninstaller="${quiet#\"}"
uninstaller="${uninstaller%%\"*}"
# The uninstaller copies itself to the temporary folder and ends; the copy does the work.
win "$uninstaller" "${quiet##*\" }" || fail "the uninstaller ended with $?"
wineserver -w
check "the program folder is gone" [ ! -e "$install" ]
check "the start menu folder is gone" [ ! -e "$menu" ]
check "the registry entry is gone" not win reg query "$key"
check "the user's CHIPDEF.INI in %APPDATA%\\Zelvo stays" [ -f "$appdata/CHIPDEF.INI" ]
check "the user's %LOCALAPPDATA%\\Zelvo stays" [ -d "$localappdata" ]

if [ $failures -ne 0 ]; then
    echo "wine_install_test: $failures failed" >&2
    exit 1
fi
echo "wine_install_test: all passed"
