#!/usr/bin/env bash
# Runs every fuzzer for a given time and prints executions and findings.
#   bench/fuzz.sh [--seconds N] [--build DIR] [--only NAME]
# Without --build it configures and builds the fuzz preset (clang, libFuzzer, ASan, UBSan).
# The seed corpus of each fuzzer is tests/fuzz/corpus/NAME; new inputs go to a scratch copy,
# crashes to DIR/fuzz/findings/NAME (kept as regression cases once fixed: add them to the corpus).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
build=
only=
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        --only) only=$2; shift 2 ;;
        *) echo "usage: $0 [--seconds N] [--build DIR] [--only NAME]" >&2; exit 2 ;;
    esac
done
if [ -z "$build" ]; then
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz
    build=build-fuzz
fi

status=0
for f in fuzz_profile fuzz_protocol fuzz_srecord fuzz_intel_hex fuzz_elf; do
    [ -n "$only" ] && [ "$only" != "$f" ] && continue
    exe="$build/fuzz/$f"
    case "$build" in /*) ;; *) exe="$(pwd)/$exe" ;; esac
    [ -x "$exe" ] || { echo "$f: not built"; status=1; continue; }
    seeds="tests/fuzz/corpus/$f"
    scratch=$(mktemp -d)
    findings="$build/fuzz/findings/$f"
    case "$findings" in /*) ;; *) findings="$(pwd)/$findings" ;; esac
    rm -rf "$findings" && mkdir -p "$findings"
    [ -d "$seeds" ] && cp -r "$seeds/." "$scratch/"
    log="$build/fuzz/$f.log"
    set +e
    (cd "$scratch" && "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -artifact_prefix="$findings/" -print_final_stats=1 "$scratch") >"$log" 2>&1
    rc=$?
    set -e
    execs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
    found=$(find "$findings" -type f | wc -l)
    echo "$f: ${execs:-0} executions in ${seconds}s, $found findings (exit $rc)"
    if [ $rc -ne 0 ] || [ "$found" -ne 0 ]; then
        tail -n 30 "$log"
        status=1
    fi
    rm -rf "$scratch"
done
exit $status
