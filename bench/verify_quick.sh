#!/usr/bin/env bash
# verify --quick after a one-file edit, against a cold scan of the same project, measured side by side (one of each
# per round, pinned to two cores) on a synthetic git repository.
#   SIZE=8000 ROUNDS=5 bench/verify_quick.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${KORVANE_BIN:-$PWD/build/korvane}
BENCH=${KORVANE_BENCH:-$PWD/build/korvane_bench}
SIZE=${SIZE:-8000}
ROUNDS=${ROUNDS:-5}
DIR=${BENCH_DIR:-/tmp/korvane-bench}/verify-$SIZE
PIN=(taskset -c 0,1)
export HOME="$DIR.home" GIT_CONFIG_GLOBAL=/dev/null
mkdir -p "$HOME"

if [ ! -d "$DIR/.git" ]; then
  rm -rf "$DIR"
  "$BENCH" generate "$DIR" "$SIZE" >/dev/null
  git -C "$DIR" init -q -b main
  # A history of commits of 40 files each, as a project grows: co-change counts pairs of files per commit, and one
  # commit of all 8,000 files would make that alone cost tens of millions of pairs.
  git -C "$DIR" ls-files --others | split -l 40 - "$DIR.batch."
  for batch in "$DIR".batch.*; do
    xargs -a "$batch" git -C "$DIR" add --
    git -C "$DIR" -c user.name=bench -c user.email=bench@invalid commit -qm "add $(basename "$batch")"
  done
  rm -f "$DIR".batch.*
fi
edited=$(git -C "$DIR" ls-files | grep -E '\.(py|ts|go)$' | sed -n 1p)

ms() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s%N); echo $(((e - s) / 1000000)); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

cold=() quick=()
"${PIN[@]}" "$BIN" verify -p "$DIR" --quick >/dev/null 2>&1 || true  # warm the session and incremental caches
for ((i = 0; i < ROUNDS; i++)); do
  rm -rf "$HOME/.cache/korvane"
  cold+=("$(ms "${PIN[@]}" "$BIN" scan -p "$DIR" --max-files "$SIZE")")
  "${PIN[@]}" "$BIN" verify -p "$DIR" --quick >/dev/null 2>&1 || true  # caches as they are before an edit
  echo "# edit $i" >>"$DIR/$edited"
  quick+=("$(ms "${PIN[@]}" "$BIN" verify -p "$DIR" --quick)")
done
git -C "$DIR" checkout -q -- "$edited"
c=$(printf '%s\n' "${cold[@]}" | median)
q=$(printf '%s\n' "${quick[@]}" | median)
echo "files: $SIZE, rounds: $ROUNDS, edited: $edited"
echo "cold scan:                 median ${c} ms  (${cold[*]})"
echo "verify --quick after edit: median ${q} ms  (${quick[*]})"
awk -v q="$q" -v c="$c" 'BEGIN {printf "ratio verify/cold: %.2f\n", q / c}'
