#!/usr/bin/env bash
# Two builds side by side on one project: cold scan, the first warm overview after it (which reads the session file
# and makes its binary copy) and a steady warm overview (which reads the copy), as medians of interleaved rounds,
# pinned to two cores, with the second build's medians as ratios of the first's.
#   bench/compare.sh OLD_BINARY NEW_BINARY PROJECT [ROUNDS]
# Each build gets a HOME of its own under $TMPDIR, so the two never read each other's cache.
set -euo pipefail
old=$1 new=$2 project=$3 rounds=${4:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ms() {  # wall milliseconds of one pinned run of "$@" (output discarded)
  local start end
  start=$(date +%s%N)
  taskset -c 0,1 "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

round() {  # one build's cold, first warm and steady warm times, appended to its three files
  local name=$1 binary=$2 home=$work/home-$1
  rm -rf "$home" && mkdir -p "$home"
  HOME=$home ms "$binary" scan -p "$project" >>"$work/$name.cold"
  rm -f "$home"/.cache/korvane/*/session_scan.bin
  HOME=$home ms "$binary" overview -p "$project" >>"$work/$name.first"
  HOME=$home ms "$binary" overview -p "$project" >>"$work/$name.steady"
}

median() { sort -n "$1" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for ((i = 0; i < rounds; i++)); do
  if ((i % 2 == 0)); then round old "$old" && round new "$new"; else round new "$new" && round old "$old"; fi
done
for kind in cold first steady; do
  o=$(median "$work/old.$kind") n=$(median "$work/new.$kind")
  awk -v k="$kind" -v o="$o" -v n="$n" 'BEGIN {printf "%-7s old %9.1f ms  new %9.1f ms  new/old %.3f\n", k, o / 1000, n / 1000, n / o}'
done
echo "medians of $rounds interleaved rounds on $project"
