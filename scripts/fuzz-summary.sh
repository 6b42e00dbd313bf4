#!/usr/bin/env bash
# The closing table of a fuzz run: each target's inputs, inputs per second and what it found,
# from the final statistics libFuzzer ends its log with (written on a finding too).
#   scripts/fuzz-summary.sh LOG_FOLDER TARGET...
# Exit status 1 when any target found something or left no statistics.
set -uo pipefail
logs=$1
shift
echo "== fuzz targets: inputs run, inputs per second"
printf '  %-30s %12s %8s  %s\n' target inputs "per s" result
found=0
for t in "$@"; do
    log=$logs/$t.log
    runs=$(grep -aE '^stat::number_of_executed_units:' "$log" 2>/dev/null | tail -1 | awk '{print $2}')
    rate=$(grep -aE '^stat::average_exec_per_sec:' "$log" 2>/dev/null | tail -1 | awk '{print $2}')
    status=$(cat "$logs/$t.status" 2>/dev/null || echo "?")
    if [ "$status" = 0 ] && [ -n "$runs" ]; then
        result=ok
    else
        found=1
        artifact=$(grep -aoE 'Test unit written to [^ ]+' "$log" 2>/dev/null | tail -1 | sed 's/Test unit written to //')
        kind=$(grep -aoE 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer): [a-z-]+' "$log" 2>/dev/null | head -1 | awk '{print $2 $3}')
        result="FOUND ${kind:-exit $status} ${artifact}"
    fi
    printf '  %-30s %12s %8s  %s\n' "fuzz_$t" "${runs:--}" "${rate:--}" "$result"
done
exit "$found"
