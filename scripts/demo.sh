#!/usr/bin/env bash
# The whole tool at work without hardware: builds Zelvo, starts the chip simulator on a
# pseudo-terminal and programs it with the bundled example, then reads it back and compares.
#   scripts/demo.sh          terminal demo
#   scripts/demo.sh --gui    opens the window connected to the simulated chip instead
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
echo "Building Zelvo (the first build takes a few minutes)..."
cmake --preset default >/dev/null
targets=(zelvo-cli zelvo-sim zelvo-batch hxcv program_files)
[ "${1:-}" = "--gui" ] && targets+=(zelvo)
cmake --build --preset default --target "${targets[@]}" >/dev/null
ln -sf build/compile_commands.json compile_commands.json

bin=build/bin
work=$(mktemp -d)
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

chip=EXAMPLE16
clock=16MHz
link="$work/ttyZELVO"
"$bin/zelvo-sim" --chip "$chip" --link "$link" --flash-file "$work/flash.bin" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
    grep -q '^ready' "$work/sim.out" 2>/dev/null && break
    sleep 0.05
done
grep -q '^ready' "$work/sim.out" || { cat "$work/sim.out"; echo "the simulator did not start" >&2; exit 1; }
cp resources/examples/demo.mhx "$work/demo.mhx"

echo "Simulated chip $chip on $link; programming $work/demo.mhx"
if [ "${1:-}" = "--gui" ]; then
    # The window starts with the demo chip, its 16MHz clock, COM1 (the simulator) and the
    # example file selected: press Auto, then Read + Compare.
    printf '[Recent]\r\nCPU=0\r\nRATE=2\r\nCOM=0\r\nWrite File=%s\r\n' "$work/demo.mhx" \
        >"$bin/datafile.txt"
    echo "In the window: press Auto, then Read + Compare."
    ZELVO_COM1="$link" "$bin/zelvo"
else
    "$bin/zelvo-cli" --chip "$chip" --clock "$clock" --port "$link" --write "$work/demo.mhx" \
        auto read-compare
    echo "Done: the simulated chip holds demo.mhx, and reading it back matched the image."
    echo "Next: scripts/demo.sh --gui for the window, zelvo-cli --help, README.md for a real board."
fi
