#!/usr/bin/env bash
# Runs every fuzz target for a bounded time on a copy of its seed corpus; any crash, leak,
# time-out or sanitizer report fails the run.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pids=()
names=()
for target in "$build"/fuzz/Fuzz*; do
    [[ -x "$target" && -f "$target" ]] || continue
    name=$(basename "$target")
    mkdir -p "$work/$name"
    [[ -d "$root/fuzz/corpus/$name" ]] && cp -r "$root/fuzz/corpus/$name/." "$work/$name/"
    (cd "$work" && "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
        -artifact_prefix="$work/$name-" "$work/$name" >"$work/$name.log" 2>&1) &
    pids+=($!)
    names+=("$name")
done

failed=0
for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
        echo "fuzz ${names[$i]}: ok ($(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/${names[$i]}.log" || tail -n 1 "$work/${names[$i]}.log"))"
    else
        echo "fuzz ${names[$i]}: FAILED"
        tail -n 60 "$work/${names[$i]}.log"
        failed=1
    fi
done
exit $failed
