#!/usr/bin/env bash
# Runs fuzz targets one after another, each for a bounded time, whatever any of them finds.
#   scripts/fuzz-run.sh BUILD_FOLDER SECONDS TARGET...
# A target's corpus grows in BUILD_FOLDER/corpus/TARGET, seeded from fuzz/seeds/TARGET; its log
# is BUILD_FOLDER/logs/TARGET.log; what it finds (a crash, a leak, an input slower than the
# target's time limit, one that takes more memory than allowed) is kept in
# BUILD_FOLDER/findings/TARGET/. The table (scripts/fuzz-summary.sh) closes the run; the exit
# status is 1 when any target found something.
set -uo pipefail
build=$1
seconds=$2
shift 2

# The longest one input may take before it counts as a hang, in seconds: what a target does with
# an input at worst on a busy machine, with a wide margin.
timeout_for() {
    case "$1" in
        execute | dynamic_mesh_arrays) echo 60 ;; # a frame drawn by software GL
        font | shoreline | app_script) echo 30 ;; # glyphs or a chart tile painted, every directive's check
        *) echo 20 ;;
    esac
}

mkdir -p "$build/logs"
for t in "$@"; do
    mkdir -p "$build/corpus/$t" "$build/findings/$t"
    seeds=fuzz/seeds/$t
    [ -d "$seeds" ] || seeds=
    echo "== fuzz_$t for $seconds s"
    # The targets' own output (the readers' warnings, thousands a second) is closed: the log
    # keeps libFuzzer's lines and the sanitizers' reports.
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout="$(timeout_for "$t")" -rss_limit_mb=2048 \
        -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$build/findings/$t/" \
        "$build/corpus/$t" ${seeds:+"$seeds"} > "$build/logs/$t.log" 2>&1
    status=$?
    echo "$status" > "$build/logs/$t.status"
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$build/logs/$t.log"
    else
        tail -n 1 "$build/logs/$t.log"
    fi
done
bash scripts/fuzz-summary.sh "$build/logs" "$@"
