#!/usr/bin/env bash
# Benchmarks (make bench). Prints medians of whole-process timings and the phase split of a cold scan.
#   bench/run.sh                      start-up, then synthetic projects of 1,000 and 10,000 files
#   BENCH_SIZES="1000 10000 100000"   choose the synthetic sizes (generated once, kept in $BENCH_DIR)
#   BENCH_PROJECTS="/path/a /path/b"  also measure these projects (real repositories, cloned outside this tree)
#   RUNS=5                            runs per figure
#   BENCH_MAX_FILES=100000            the most source files a scan reads (default: the program's, 8000)
# Each project is followed by the symbol commands (query-symbol, call-chain, file-detail, refs, orphan) run warm,
# each as the median ratio to a warm scan measured in the same rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${KORVANE_BIN:-build/korvane}
BENCH=${KORVANE_BENCH:-build/korvane_bench}
RUNS=${RUNS:-5}
BENCH_DIR=${BENCH_DIR:-/tmp/korvane-bench}
BENCH_SIZES=${BENCH_SIZES:-1000 10000}
STARTUP_RUNS=${STARTUP_RUNS:-41}
# Ratios measured side by side are pinned to two cores, as other work on the machine moves absolute times.
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c 0,1); fi

median_ms() {  # median wall time in milliseconds of "$@" over $STARTUP_RUNS runs
  local times=()
  for ((i = 0; i < STARTUP_RUNS; i++)); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1000}'
}

echo "korvane --help start-up: median $(median_ms "$BIN" --help) ms over $STARTUP_RUNS runs"
echo

for size in $BENCH_SIZES; do
  project="$BENCH_DIR/synthetic-$size"
  if [ ! -d "$project" ]; then
    "$BENCH" generate "$project" "$size" >/dev/null
  fi
  "$BENCH" run "$project" --runs "$RUNS" --korvane "$BIN" ${BENCH_MAX_FILES:+--max-files "$BENCH_MAX_FILES"}
  echo
  "${pin[@]}" "$BENCH" symbols "$project" --runs "$RUNS" --korvane "$BIN" ${BENCH_MAX_FILES:+--max-files "$BENCH_MAX_FILES"}
  echo
done

for project in ${BENCH_PROJECTS:-}; do
  "$BENCH" run "$project" --runs "$RUNS" --korvane "$BIN" ${BENCH_MAX_FILES:+--max-files "$BENCH_MAX_FILES"}
  echo
  "${pin[@]}" "$BENCH" symbols "$project" --runs "$RUNS" --korvane "$BIN" ${BENCH_MAX_FILES:+--max-files "$BENCH_MAX_FILES"}
  echo
done

# What an edit costs: impact after a one-file edit against a cold scan, and a warm diff against a warm scan, on an
# 8,000-file synthetic project made a git repository, pinned to two cores.
change_project="$BENCH_DIR/synthetic-8000-git"
if [ ! -d "$change_project/.git" ]; then
  rm -rf "$change_project"
  "$BENCH" generate "$change_project" 8000 >/dev/null
  git -C "$change_project" init -q
  git -C "$change_project" add -A
  git -C "$change_project" -c user.name=bench -c user.email=bench@example.invalid commit -qm bench
fi
"${pin[@]}" "$BENCH" change "$change_project" py/pkg0/mod0.py --runs "$RUNS" --korvane "$BIN"
