#!/bin/sh
# Runs a Windows program of the build under Wine, for the tests of the Windows build: in the Wine
# prefix $ZELVO_WINEPREFIX, by default wine-prefix in the build tree that holds the program. The
# prefix is made on first use, under a lock, so that tests started at once share one.
set -eu
program=$1
shift
# The build tree: the nearest folder above the program that holds CMakeCache.txt.
build=$(cd "$(dirname "$program")" && pwd)
while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do
    build=$(dirname "$build")
done
if [ -n "${ZELVO_WINEPREFIX:-}" ]; then
    export WINEPREFIX="$ZELVO_WINEPREFIX"
elif [ -f "$build/CMakeCache.txt" ]; then
    export WINEPREFIX="$build/wine-prefix"
elif [ -z "${WINEPREFIX:-}" ]; then
    echo "wine-run.sh: $program is in no build tree; set ZELVO_WINEPREFIX" >&2
    exit 2
fi
export WINEDEBUG="${WINEDEBUG:--all}"
# No window of Wine's own (the configuration update, a crash dialog) may wait for a click.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winemenubuilder.exe=d;mscoree=d;mshtml=d}"
# The build machine's programs that the tests use as outside judges (srec_cat), which Wine runs
# as the Linux programs they are.
if [ -f "$build/CMakeCache.txt" ] && [ -d "$build/host-tools" ]; then
    export WINEPATH="Z:$build/host-tools${WINEPATH:+;$WINEPATH}"
fi
wine=$(command -v wine64 || true)
if [ -z "$wine" ]; then
    wine=/usr/lib/wine/wine64
    [ -x "$wine" ] || wine=wine
fi
if [ ! -f "$WINEPREFIX/.zelvo-ready" ]; then
    mkdir -p "$WINEPREFIX"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.zelvo-ready" ]; then
            "$wine" wineboot --init >/dev/null 2>&1 || true
            : >"$WINEPREFIX/.zelvo-ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi
exec "$wine" "$program" "$@"
