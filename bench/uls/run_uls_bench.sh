#!/usr/bin/env bash
# The import benchmark: generates a made-up FCC ULS weekly dump of 1,500,000 licensees
# (ULS_LICENSEES to change it; about 1,670,000 rows in each file) with a county for every
# zip, and a daily file of 5,000 changes. On each CPU set of ULS_CPUS (taskset lists, "all"
# for every CPU; default "all 0,1 0") it imports the dump with `samdb import-uls`, applies
# the daily file with `--update` and makes one local edit, with the time and peak memory
# (resident) of each; with BEFORE_SAMDB set to an earlier samdb, that one does the same
# beside it, side by side, each on a folder of its own, for ratios. ULS_ROUNDS rounds
# (default 3) of that, the sides taking turns; the median time and the highest peak are
# shown. Then the phases, sizes and the weekly dump with the daily file in one import.
# Full imports with a generated Census Gazetteer file and without it run side by side,
# alternating (ULS_GAZETTEER_RUNS pairs, default 5), for the fastest and the median of each.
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
cpu_sets=${ULS_CPUS:-all 0,1 0}
rounds=${ULS_ROUNDS:-3}
work="$build/bench-data/uls-$n"
mkdir -p "$work"
if [ ! -s "$work/l_amat.zip" ] || [ ! -s "$work/l_am_mon.zip" ] || [ ! -s "$work/counties.txt" ] ||
  [ ! -s "$work/gazetteer.zip" ]; then
  "$gen" --licensees "$n" --out "$work/l_amat.zip" --daily "$daily" --daily-out "$work/l_am_mon.zip" \
    --counties "$work/counties.txt" --gazetteer "$work/gazetteer.zip"
fi

# Runs one samdb command (BIN, then samdb's arguments) pinned by $pin; sets secs and
# peak_kb, and leaves its output in $work/import.out.
measure_with() {
  local bin=$1
  shift
  local log="$work/time.log"
  if ! /usr/bin/time -v ${pin:-} "$bin" "$@" >"$work/import.out" 2>"$log"; then
    echo "run_uls_bench: $bin $1 failed:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
  secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {split($2, t, ":"); s = 0; for (i = 1; i <= length(t); i++) s = s * 60 + t[i]; print s}' "$log")
  peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
}
measure() { measure_with "$samdb" import-uls "$@"; }
phases() { sed -n 's/^  phases: //p' "$work/import.out"; }

# A call sign of the dump for the local edit (awk ends the pipe early, which is no failure here).
call=$(set +o pipefail; unzip -p "$work/l_amat.zip" HD.dat | awk -F'|' '$6 == "A" { print $5; exit }')

sides=(after)
declare -A bin=([after]=$samdb)
if [ -n "${BEFORE_SAMDB:-}" ]; then
  sides+=(before)
  bin[before]=$BEFORE_SAMDB
fi
results="$work/results.txt"  # CPUS CASE SIDE SECONDS PEAK_KB, a line a run
: > "$results"
records=0
update_phases=""
for cpus in $cpu_sets; do
  pin=""
  [ "$cpus" = all ] || pin="taskset -c $cpus"
  for round in $(seq "$rounds"); do
    for side in "${sides[@]}"; do
      data="$work/data-$side"
      rm -rf "$data"
      measure_with "${bin[$side]}" import-uls "$work/l_amat.zip" --counties "$work/counties.txt" --out "$data"
      echo "$cpus full $side $secs $peak_kb" >> "$results"
      if [ "$side" = after ] && [ "$round" = 1 ]; then
        eval "phases_${cpus//[^0-9a-z]/_}=\$(phases)"
        records=$(sed -n 's/.* active; \([0-9,]*\) records.*/\1/p' "$work/import.out" | tr -d ,)
      fi
      # The daily file applied to the weekly import (the files in the page cache, as after
      # the nightly download; the import's writes flushed first, as a week after it).
      sync
      measure_with "${bin[$side]}" import-uls --update "$work/l_am_mon.zip" --out "$data"
      echo "$cpus update $side $secs $peak_kb" >> "$results"
      [ "$side" = after ] && [ "$round" = 1 ] && [ "$cpus" = all ] && update_phases=$(phases)
      measure_with "${bin[$side]}" local set "$call" city=BENCHTOWN --data "$data" --no-reload
      echo "$cpus local $side $secs $peak_kb" >> "$results"
    done
  done
done
db_bytes=$(stat -L -c %s "$work/data-after/sam.db")
zi_bytes=$(cat "$work/data-after"/ZI.* | wc -c)
rm -rf "$work/data-before"

pin=""
rm -rf "$work/data-both"
measure "$work/l_amat.zip" "$work/l_am_mon.zip" --counties "$work/counties.txt" --out "$work/data-both"
both_secs=$secs
rm -rf "$work/data-both"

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

printf 'import-uls, weekly dump of %d licensees (%d records served), with counties; daily file of %d changes;\n' \
  "$n" "$records" "$daily"
printf 'one local edit (samdb local set). Median time and highest peak memory of %d rounds' "$rounds"
[ -n "${BEFORE_SAMDB:-}" ] && printf ', beside the before side (%s)' "$BEFORE_SAMDB"
printf ':\n'
awk -v sets="$cpu_sets" -v both="${BEFORE_SAMDB:+1}" '
  function median(list,   v, k, m) {
    m = split(list, v, " ")
    for (k = 2; k <= m; k++) for (j = k; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
  }
  { key = $1 " " $2 " " $3; secs[key] = secs[key] " " $4; if ($5 > peak[key]) peak[key] = $5 }
  END {
    split("full update local", cases, " ")
    name["full"] = "full import"; name["update"] = "daily update"; name["local"] = "local edit"
    printf "  %-5s %-13s %-18s", "CPUs", "case", "after"
    if (both) printf " %-18s %s", "before", "after/before"
    printf "\n"
    n = split(sets, cpus, " ")
    for (i = 1; i <= n; i++) for (c = 1; c <= 3; c++) {
      a = cpus[i] " " cases[c] " after"; b = cpus[i] " " cases[c] " before"
      as = median(secs[a]); printf "  %-5s %-13s %6.2f s %5.0f MiB ", cpus[i], name[cases[c]], as, peak[a] / 1024
      if (both) {
        bs = median(secs[b])
        printf " %6.2f s %5.0f MiB   time %.2f, memory %.2f", bs, peak[b] / 1024, as / bs, peak[a] / peak[b]
      }
      printf "\n"
    }
  }' "$results"
for cpus in $cpu_sets; do
  var="phases_${cpus//[^0-9a-z]/_}"
  printf '  phases, full import on CPUs %s: %s\n' "$cpus" "${!var}"
done
printf '  phases, daily update on all CPUs: %s\n' "$update_phases"
awk -v db="$db_bytes" -v zi="$zi_bytes" -v both="$both_secs" -v d="$daily" 'BEGIN {
  printf "  sam.db            %.0f MiB, zip index files %.1f MiB\n", db / 1048576, zi / 1048576
  printf "weekly dump + daily file of %d changes in one full import on all CPUs: %.2f s\n", d, both
}'
awk -v p="$(median "${plain_secs[@]}")" -v g="$(median "${gaz_secs[@]}")" -v pkb="$(median "${plain_kb[@]}")" \
  -v gkb="$(median "${gaz_kb[@]}")" -v pf="$(fastest "${plain_secs[@]}")" -v gf="$(fastest "${gaz_secs[@]}")" \
  -v n="$gaz_runs" -v z="$zip_points" -v ps="${plain_secs[*]}" -v gs="${gaz_secs[*]}" 'BEGIN {
  printf "full imports with the Gazetteer file (%d zip points) and without, in turn, %d of each:\n", z, n
  printf "  without           fastest %.2f s, median %.2f s (%s), median peak %.0f MiB\n", pf, p, ps, pkb / 1024
  printf "  with              fastest %.2f s, median %.2f s (%s), median peak %.0f MiB\n", gf, g, gs, gkb / 1024
  printf "  with/without      time %.3f fastest, %.3f median; memory %.3f\n", gf / pf, g / p, gkb / pkb }'
