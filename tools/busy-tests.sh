#!/usr/bin/env bash
# Runs the test suite beside as many busy processes as the machine has cores, several times in
# a row, as a developer's or a user's busy machine would run it: a test that waits for a time
# rather than for the state it needs fails here. The busy loops are started and stopped by this
# script (also when it is interrupted). Each run's wall time and CTest's summary are printed.
#
#   tools/busy-tests.sh [RUNS] [CTEST ARGUMENTS...]
#
# RUNS defaults to 3; BUILD (default build/asan) names the built tree, BUSY (default: the number
# of cores) the number of busy loops, JOBS (default: the number of cores) CTest's parallel jobs.
# The build is not made here: run `make asan` first.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-3}
[ $# -gt 0 ] && shift
BUILD=${BUILD:-build/asan}
BUSY=${BUSY:-$(nproc)}
JOBS=${JOBS:-$(nproc)}
if [ ! -f "$BUILD/CTestTestfile.cmake" ]; then
    echo "busy-tests: no built tests in $BUILD (run make asan first)" >&2
    exit 2
fi

loops=()
stop_loops() {
    for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait "${loops[@]}" 2>/dev/null || true
    loops=()
}
trap stop_loops EXIT INT TERM
for _ in $(seq "$BUSY"); do
    bash -c 'while :; do :; done' &
    loops+=($!)
done
echo "busy-tests: $BUSY busy loops, $RUNS runs of the suite with $JOBS jobs"

failed=0
logs=$BUILD/busy-tests
mkdir -p "$logs"
for run in $(seq "$RUNS"); do
    start=$SECONDS
    status=0
    (cd "$BUILD" && ctest --output-on-failure -j "$JOBS" "$@") > "$logs/run-$run.log" 2>&1 || status=$?
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    summary=$(grep -E '^[0-9]+% tests passed' "$logs/run-$run.log" || echo "no summary")
    printf 'run %d: %dm%02ds, load %s: %s\n' "$run" $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60)) \
        "$load" "$summary"
    if [ "$status" != 0 ]; then
        failed=1
        grep -E '^\s+[0-9]+ - ' "$logs/run-$run.log" || true
    fi
done
exit $failed
