#!/usr/bin/env bash
# The import benchmark: generates a made-up FCC ULS weekly dump of 1,500,000 licensees
# (ULS_LICENSEES to change it) and a daily file of 5,000 changes, imports them with
# `samdb import-uls`, applies the daily file to the weekly import with `--update`, and
# prints time, peak memory, database size and records per second.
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
if [ ! -s "$work/l_amat.zip" ] || [ ! -s "$work/l_am_mon.zip" ]; then
  "$gen" --licensees "$n" --out "$work/l_amat.zip" --daily "$daily" --daily-out "$work/l_am_mon.zip"
fi

# Runs one import; sets secs and peak_kb.
measure() {
  local log="$work/time.log"
  if ! /usr/bin/time -v "$samdb" import-uls "$@" >"$work/import.out" 2>"$log"; then
    echo "run_uls_bench: the import failed:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
  secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {split($2, t, ":"); s = 0; for (i = 1; i <= length(t); i++) s = s * 60 + t[i]; print s}' "$log")
  peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
}

rm -rf "$work/data"
measure "$work/l_amat.zip" --out "$work/data"
weekly_secs=$secs
weekly_peak=$peak_kb
records=$(sed -n 's/.* active; \([0-9,]*\) records.*/\1/p' "$work/import.out" | tr -d ,)
db_bytes=$(stat -c %s "$work/data/sam.db")
zi_bytes=$(cat "$work/data"/ZI.* | wc -c)

measure "$work/l_amat.zip" "$work/l_am_mon.zip" --out "$work/data-both"
both_secs=$secs

# The daily file on its own, applied to the weekly import (the files in the page cache,
# as after the nightly download).
measure --update "$work/l_am_mon.zip" --out "$work/data"
update_secs=$secs
update_peak=$peak_kb
rm -rf "$work/data-both"

awk -v n="$n" -v r="$records" -v s="$weekly_secs" -v kb="$weekly_peak" -v db="$db_bytes" -v zi="$zi_bytes" \
    -v both="$both_secs" -v d="$daily" -v up="$update_secs" -v upkb="$update_peak" 'BEGIN {
  printf "import-uls, weekly dump of %d licensees (%d records served):\n", n, r
  printf "  time              %.2f s\n", s
  printf "  peak memory       %.0f MiB\n", kb / 1024
  printf "  sam.db            %.0f MiB, zip index files %.1f MiB\n", db / 1048576, zi / 1048576
  printf "  licences/second   %.0f\n", n / s
  printf "weekly dump + daily file of %d changes: %.2f s (the daily file adds %.2f s)\n", d, both, both - s
  printf "daily file of %d changes applied with --update: %.2f s, peak memory %.0f MiB\n", d, up, upkb / 1024
}'
