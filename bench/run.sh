#!/usr/bin/env bash
# Benchmarks. Prints medians over several runs of whole processes.
#   bench/run.sh                 start-up of the binary
# Real repositories to run it on are fetched outside this repository (see bench/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${KORVANE_BIN:-build/korvane}
RUNS=${RUNS:-41}

median_ms() {  # median wall time in milliseconds of "$@" over $RUNS runs
  local times=()
  for ((i = 0; i < RUNS; i++)); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1000}'
}

echo "korvane --help start-up: median $(median_ms "$BIN" --help) ms over $RUNS runs"
