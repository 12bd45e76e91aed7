#!/usr/bin/env bash
# Runs every fuzz target for a bounded time on a copy of its seed corpus, at most as many at
# once as there are cores; any crash, leak, time-out or sanitizer report fails the run, and the
# input that caused it is kept under <build>/fuzz-artifacts/. 0 seconds skips fuzzing.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-20}
if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
    echo "fuzz: the time must be a whole number of seconds, not '$seconds'" >&2
    exit 2
fi
if [[ "$seconds" -eq 0 ]]; then
    # libFuzzer would read 0 as "no limit".
    echo "fuzz: skipped (0 seconds)"
    exit 0
fi
root=$(cd "$(dirname "$0")/.." && pwd)
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
slots=$(nproc)

failed=0
declare -A names=()
# Reports one finished target; a failing one prints its log's end and the inputs it kept.
report() {
    local name=$1 status=$2
    if [[ $status -eq 0 ]]; then
        echo "fuzz $name: ok ($(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$name.log" || tail -n 1 "$work/$name.log"))"
    else
        echo "fuzz $name: FAILED"
        tail -n 60 "$work/$name.log"
        local kept=("$artifacts/$name-"*)
        if [[ -e "${kept[0]}" ]]; then
            printf 'fuzz %s: failing input kept at %s\n' "$name" "${kept[@]}"
        fi
        failed=1
    fi
}
# Waits for any one target and reports it.
reap() {
    local pid status=0
    wait -n -p pid || status=$?
    report "${names[$pid]}" "$status"
    unset "names[$pid]"
}

for target in "$build"/fuzz/Fuzz*; do
    [[ -x "$target" && -f "$target" ]] || continue
    name=$(basename "$target")
    mkdir -p "$work/$name"
    [[ -d "$root/fuzz/corpus/$name" ]] && cp -r "$root/fuzz/corpus/$name/." "$work/$name/"
    rm -f "$artifacts/$name-"*
    while [[ ${#names[@]} -ge $slots ]]; do reap; done
    (cd "$work" && "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$name-" "$work/$name" >"$work/$name.log" 2>&1) &
    names[$!]=$name
done
while [[ ${#names[@]} -gt 0 ]]; do reap; done
exit $failed
