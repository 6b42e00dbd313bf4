#!/usr/bin/env bash
# The closing table of `make fuzz`: each target's inputs and inputs per second, from the
# "Done N runs in S second(s)" line libFuzzer ends its log with.
#   scripts/fuzz-summary.sh LOG_FOLDER TARGET...
set -euo pipefail
logs=$1
shift
echo "== fuzz targets: inputs run, inputs per second"
printf '  %-28s %12s %10s\n' target inputs "per s"
for t in "$@"; do
    done_line=$(grep -aE '^Done [0-9]+ runs in [0-9]+ second' "$logs/$t.log" 2>/dev/null | tail -1 || true)
    if [ -z "$done_line" ]; then
        printf '  %-28s %12s %10s\n' "fuzz_$t" "-" "(no Done line: crashed or stopped)"
        continue
    fi
    runs=$(echo "$done_line" | awk '{print $2}')
    seconds=$(echo "$done_line" | awk '{print $5}')
    printf '  %-28s %12d %10d\n' "fuzz_$t" "$runs" $((runs / (seconds > 0 ? seconds : 1)))
done
