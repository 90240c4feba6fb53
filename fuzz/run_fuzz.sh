#!/usr/bin/env bash
# Runs fuzz targets of a ZELVANO_FUZZ build, each for SECONDS, starting from its seed
# corpus in fuzz/corpus/NAME. What the fuzzer adds goes to BUILD/fuzz-work/NAME, never to
# the seeds; an input that fails is kept in BUILD/fuzz-findings/NAME. Prints the inputs
# run per target; exits 1 when any target found something.
#
#   fuzz/run_fuzz.sh BUILD [SECONDS [NAME...]]     (default 60 seconds, every target)
set -uo pipefail
build=$(cd "${1:?usage: run_fuzz.sh BUILD [SECONDS [NAME...]]}" && pwd)
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -gt 0 ]; then targets=("$@"); else targets=($(ls "$here/corpus")); fi

found=()
for t in "${targets[@]}"; do
  program="$build/fuzz/fuzz_$t"
  [ -x "$program" ] || { echo "$t: no program $program"; found+=("$t"); continue; }
  work="$build/fuzz-work/$t" findings="$build/fuzz-findings/$t"
  mkdir -p "$work" "$findings"
  log="$findings/fuzz.log"
  dict=()
  [ -f "$here/$t.dict" ] && dict=(-dict="$here/$t.dict")
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "${dict[@]}" "$work" "$here/corpus/$t" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ $status -eq 0 ]; then
    echo "$t: ${runs:-?} inputs, nothing found"
  else
    echo "$t: ${runs:-?} inputs, FOUND: $(ls "$findings" | grep -v '^fuzz.log$' | tr '\n' ' ')(see $log)"
    found+=("$t")
  fi
done
[ ${#found[@]} -eq 0 ]
