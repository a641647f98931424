#!/usr/bin/env bash
# Runs built fuzz targets one after another, each for a bounded time, at the lowest CPU priority.
#   fuzz/run.sh BUILD_DIR SECONDS TARGET...
# The corpus of each target grows in BUILD_DIR/corpus/<target> (seeded from fuzz/seeds/<target> and, for
# "extract", from the language fixtures); crash, timeout and out-of-memory inputs land in
# BUILD_DIR/findings/<target>/. Copy a finding into tests/fuzz_regressions/<target>/ once it is fixed, so the
# unit suite replays it. SECONDS of 0 builds nothing and runs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=$1
seconds=$2
shift 2
if [[ "$seconds" == 0 ]]; then
  echo "fuzz: targets built in $build_dir; run them with FUZZ_SECONDS=<n>"
  exit 0
fi

# The languages in the order the extract target's first byte selects them.
languages=(python javascript typescript go rust c java kotlin swift cpp c_sharp php ruby html css json tsx)
declare -A fixture_ext=([python]=py [javascript]=js [typescript]=ts [go]=go [rust]=rs [c]=c [java]=java
  [kotlin]=kt [swift]=swift [cpp]=cpp [c_sharp]=cs [php]=php [ruby]=rb [tsx]=tsx)

seed_extract() {
  local corpus=$1 i lang file
  for i in "${!languages[@]}"; do
    lang=${languages[$i]}
    for file in tests/fixtures/languages/*."${fixture_ext[$lang]:-none}"; do
      [[ -f "$file" ]] || continue
      { printf "\\x$(printf %02x "$i")"; cat "$file"; } >"$corpus/fixture-$lang"
    done
  done
}

# AddressSanitizer hands freed memory back to the system now and then; on some virtual machines one such madvise
# call has stalled for over ten seconds, which libFuzzer then reports as a timeout in whatever input was running.
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_release_to_os_interval_ms=-1}

status=0
for target in "$@"; do
  binary="$build_dir/korvane_fuzz_$target"
  corpus="$build_dir/corpus/$target"
  findings="$build_dir/findings/$target"
  mkdir -p "$corpus" "$findings"
  if [[ -d "fuzz/seeds/$target" ]]; then cp -n fuzz/seeds/"$target"/* "$corpus"/ 2>/dev/null || true; fi
  if [[ "$target" == extract ]]; then seed_extract "$corpus"; fi
  max_len=4096
  [[ "$target" == extract || "$target" == *_cache ]] && max_len=65536
  echo "fuzz: $target for ${seconds}s"
  # -timeout flags inputs that take over 10 s (a hang to us); -rss_limit_mb bounds memory per input.
  set +e
  nice -n 19 "$binary" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -max_len="$max_len" -artifact_prefix="$findings/" -print_final_stats=1 2>&1 |
    tee "$build_dir/fuzz-$target.log" | grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::|==[0-9]+==ERROR|SUMMARY)'
  rc=${PIPESTATUS[0]}
  set -e
  if [[ "$rc" != 0 ]]; then
    echo "fuzz: $target found a failure; see $build_dir/fuzz-$target.log and $findings/"
    status=1
  fi
done
exit $status
