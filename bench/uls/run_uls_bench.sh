#!/usr/bin/env bash
# The import benchmark: generates a made-up FCC ULS weekly dump of 1,500,000 licensees
# (ULS_LICENSEES to change it; about 1,670,000 rows in each file) with a county for every
# zip, and a daily file of 5,000 changes; imports them with `samdb import-uls` on all CPUs
# and on two (taskset -c 0,1), with the time of each phase; applies the daily file with
# `--update`; makes one local edit; prints time, peak memory and sizes. Full imports with a
# generated Census Gazetteer file and without it run side by side, alternating
# (ULS_GAZETTEER_RUNS pairs, default 5), for the fastest and the median of each. With BEFORE_SAMDB
# set to an earlier samdb, its full import of the same dump runs beside, for a ratio.
# Figures only: nothing here passes or fails on a time.
#
#   bench/uls/run_uls_bench.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: run_uls_bench.sh BUILD_DIR}
samdb="$build/samdb"
gen=$(find "$build" -name gen_uls -type f -perm -u+x | head -n 1)
[ -x "$samdb" ] || { echo "run_uls_bench: $samdb not built" >&2; exit 1; }
[ -n "$gen" ] || { echo "run_uls_bench: gen_uls not built" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "run_uls_bench: /usr/bin/time missing (Debian package time)" >&2; exit 1; }

n=${ULS_LICENSEES:-1500000}
daily=${ULS_DAILY:-5000}
work="$build/bench-data/uls-$n"
mkdir -p "$work"
if [ ! -s "$work/l_amat.zip" ] || [ ! -s "$work/l_am_mon.zip" ] || [ ! -s "$work/counties.txt" ] ||
  [ ! -s "$work/gazetteer.zip" ]; then
  "$gen" --licensees "$n" --out "$work/l_amat.zip" --daily "$daily" --daily-out "$work/l_am_mon.zip" \
    --counties "$work/counties.txt" --gazetteer "$work/gazetteer.zip"
fi

# Runs one samdb command (PREFIX... then samdb's arguments); sets secs and peak_kb.
measure_with() {
  local bin=$1
  shift
  local log="$work/time.log"
  if ! /usr/bin/time -v ${pin:-} "$bin" "$@" >"$work/import.out" 2>"$log"; then
    echo "run_uls_bench: the import failed:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
  secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {split($2, t, ":"); s = 0; for (i = 1; i <= length(t); i++) s = s * 60 + t[i]; print s}' "$log")
  peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
}
measure() { measure_with "$samdb" import-uls "$@"; }

rm -rf "$work/data" "$work/data-two"
measure "$work/l_amat.zip" --counties "$work/counties.txt" --out "$work/data"
weekly_secs=$secs
weekly_peak=$peak_kb
weekly_phases=$(sed -n 's/^  phases: //p' "$work/import.out")
pin="taskset -c 0,1" measure "$work/l_amat.zip" --counties "$work/counties.txt" --out "$work/data-two"
two_secs=$secs
two_peak=$peak_kb
two_phases=$(sed -n 's/^  phases: //p' "$work/import.out")
rm -rf "$work/data-two"
before_line=""
if [ -n "${BEFORE_SAMDB:-}" ]; then
  rm -rf "$work/data-before"
  measure_with "$BEFORE_SAMDB" import-uls "$work/l_amat.zip" --counties "$work/counties.txt" --out "$work/data-before"
  before_secs=$secs
  before_peak=$peak_kb
  rm -rf "$work/data-before"
  pin="taskset -c 0,1" measure_with "$BEFORE_SAMDB" import-uls "$work/l_amat.zip" --counties "$work/counties.txt" \
    --out "$work/data-before"
  before_line=$(awk -v b="$before_secs" -v bkb="$before_peak" -v b2="$secs" -v s="$weekly_secs" -v kb="$weekly_peak" \
    -v s2="$two_secs" 'BEGIN {
    printf "  before (%s): %.2f s on all CPUs, %.2f s on two, peak %.0f MiB\n", ENVIRON["BEFORE_SAMDB"], b, b2, bkb / 1024
    printf "  after/before: time %.2f on all CPUs, %.2f on two; memory %.2f", s / b, s2 / b2, kb / bkb }')
  rm -rf "$work/data-before"
fi
records=$(sed -n 's/.* active; \([0-9,]*\) records.*/\1/p' "$work/import.out" | tr -d ,)
db_bytes=$(stat -L -c %s "$work/data/sam.db")
zi_bytes=$(cat "$work/data"/ZI.* | wc -c)

# The Gazetteer file side by side: pairs of full imports without it and with it, in turn.
gaz_runs=${ULS_GAZETTEER_RUNS:-5}
plain_secs=() plain_kb=() gaz_secs=() gaz_kb=()
for ((i = 0; i < gaz_runs; i++)); do
  rm -rf "$work/data-gaz"
  measure "$work/l_amat.zip" --counties "$work/counties.txt" --out "$work/data-gaz"
  plain_secs+=("$secs") plain_kb+=("$peak_kb")
  rm -rf "$work/data-gaz"
  measure "$work/l_amat.zip" --counties "$work/counties.txt" --gazetteer "$work/gazetteer.zip" --out "$work/data-gaz"
  gaz_secs+=("$secs") gaz_kb+=("$peak_kb")
done
rm -rf "$work/data-gaz"
zip_points=$(sed -n 's/^  zip points: \([0-9,]*\) zip areas.*/\1/p' "$work/import.out" | tr -d ,)
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
fastest() { printf '%s\n' "$@" | sort -g | head -n 1; }
gaz_line=$(awk -v p="$(median "${plain_secs[@]}")" -v g="$(median "${gaz_secs[@]}")" -v pkb="$(median "${plain_kb[@]}")" \
  -v gkb="$(median "${gaz_kb[@]}")" -v pf="$(fastest "${plain_secs[@]}")" -v gf="$(fastest "${gaz_secs[@]}")" \
  -v n="$gaz_runs" -v z="$zip_points" -v ps="${plain_secs[*]}" -v gs="${gaz_secs[*]}" 'BEGIN {
  printf "full imports with the Gazetteer file (%d zip points) and without, in turn, %d of each:\n", z, n
  printf "  without           fastest %.2f s, median %.2f s (%s), median peak %.0f MiB\n", pf, p, ps, pkb / 1024
  printf "  with              fastest %.2f s, median %.2f s (%s), median peak %.0f MiB\n", gf, g, gs, gkb / 1024
  printf "  with/without      time %.3f fastest, %.3f median; memory %.3f", gf / pf, g / p, gkb / pkb }')

measure "$work/l_amat.zip" "$work/l_am_mon.zip" --counties "$work/counties.txt" --out "$work/data-both"
both_secs=$secs

# The daily file on its own, applied to the weekly import (the files in the page cache,
# as after the nightly download; the imports' writes flushed first, as a week after them).
sync
measure --update "$work/l_am_mon.zip" --out "$work/data"
update_secs=$secs
update_peak=$peak_kb
update_phases=$(sed -n 's/^  phases: //p' "$work/import.out")
rm -rf "$work/data-both"
# A call sign of the folder (awk ends the pipe early, which is no failure here).
call=$(set +o pipefail; unzip -p "$work/l_amat.zip" HD.dat | awk -F'|' '$6 == "A" { print $5; exit }')
measure_with "$samdb" local set "$call" city=BENCHTOWN --data "$work/data" --no-reload
local_secs=$secs
local_peak=$peak_kb

awk -v n="$n" -v r="$records" -v s="$weekly_secs" -v kb="$weekly_peak" -v db="$db_bytes" -v zi="$zi_bytes" \
    -v both="$both_secs" -v d="$daily" -v up="$update_secs" -v upkb="$update_peak" \
    -v two="$two_secs" -v twokb="$two_peak" -v ph="$weekly_phases" -v twoph="$two_phases" -v bl="$before_line" \
    -v ls="$local_secs" -v lkb="$local_peak" -v upph="$update_phases" -v gl="$gaz_line" 'BEGIN {
  printf "import-uls, weekly dump of %d licensees (%d records served), with counties:\n", n, r
  printf "  time              %.2f s on all CPUs, %.2f s on two (taskset -c 0,1)\n", s, two
  printf "  peak memory       %.0f MiB on all CPUs, %.0f MiB on two\n", kb / 1024, twokb / 1024
  printf "  phases, all CPUs  %s\n", ph
  printf "  phases, two CPUs  %s\n", twoph
  if (bl != "") print bl
  printf "  sam.db            %.0f MiB, zip index files %.1f MiB\n", db / 1048576, zi / 1048576
  printf "  licences/second   %.0f\n", n / s
  printf "weekly dump + daily file of %d changes: %.2f s (the daily file adds %.2f s)\n", d, both, both - s
  printf "daily file of %d changes applied with --update: %.2f s, peak memory %.0f MiB\n", d, up, upkb / 1024
  printf "  phases            %s\n", upph
  printf "one local edit (samdb local set) of that folder: %.2f s, peak memory %.0f MiB\n", ls, lkb / 1024
  print gl
}'
