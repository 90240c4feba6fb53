#!/usr/bin/env bash
# Benchmarks on generated data: prints figures; nothing here passes or fails.
#
#   bench/run_bench.sh BUILD_DIR [BEFORE_BUILD_DIR]
#
# (make bench builds BUILD_DIR in Release first.) With BEFORE_BUILD_DIR, a Release build of
# an earlier tree, every serving figure is measured for its zelvano and samdb serve too,
# side by side on the same data.
#
#   ZELVANO_BENCH_RECORDS       size of the generated data sets (default 1500000)
#   ZELVANO_BENCH_CPUS          CPU sets the serving figures are measured on, as taskset
#                               lists; "all" is every CPU (default "all 0,1 0")
#   ZELVANO_BENCH_LOAD_SECONDS  length of each load run (default 20)
#   ZELVANO_BENCH_ONLY          "http": the data, then only the HTTP figures (http_bench.sh)
#
# The figures with a bound print as ratios to it: a whole callsign request to /bin/true
# run by the same harness (at most 1.5), the zip search of the densest zip to 40 ms (below
# 1), whole requests a second of 200 clients to 5,000 and function-4 calls a second on 200
# connections to 200,000 (at least 1).
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
before=${2:+$(cd "$2" && pwd)}
records=${ZELVANO_BENCH_RECORDS:-1500000}
cpu_sets=${ZELVANO_BENCH_CPUS:-all 0,1 0}
load_seconds=${ZELVANO_BENCH_LOAD_SECONDS:-20}
work=$build/bench-work
rm -rf "$work"
mkdir -p "$work/data" "$work/run" "$work/wpages"

# "elapsed peak" of a /usr/bin/time -v report: seconds and MiB.
time_figures() {
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
              /Maximum resident set size/ { kb = $2 }
              END { printf "%.2f s, peak %.0f MiB", s, kb / 1024 }' "$1"
}
size_mib() { du -mL "$1" | awk '{print $1 " MiB"}'; }

echo "== samdb build: $records generated records"
"$build/bench/gen_records" "$records" "$work/records.tsv"
awk -F'\t' 'NR > 1 && $1 == "US" && !seen[$10]++ { print $10 "\tCOUNTY " substr($10, 1, 3) }' \
  "$work/records.tsv" > "$work/counties.tsv"
/usr/bin/time -v "$build/samdb" build --records "$work/records.tsv" --counties "$work/counties.tsv" \
  --out "$work/data" --edition "BENCH" > /dev/null 2> "$work/build.time"
echo "build: $(time_figures "$work/build.time"); sam.db $(size_mib "$work/data/sam.db")," \
  "zip index files $(du -cmL "$work"/data/ZI.* | tail -n 1 | cut -f1) MiB"

only=${ZELVANO_BENCH_ONLY:-}
if [ -z "$only" ]; then
  echo
  echo "== one call through the channel, by poll bound"
  "$build/bench/channel_bench" "$work/data"
fi

# The requests of the whole-run benchmarks, taken from the generated data.
call=$(awk -F'\t' 'NR > 1 && $1 == "US" && $10 ~ /^8090[12]$/ { print $2; exit }' "$work/records.tsv")
read -r common second < <(awk -F'\t' 'NR > 1 && $1 == "US" && $4 !~ / / { n[$4]++ }
  END { for (k in n) print n[k], k }' "$work/records.tsv" | sort -rn | head -n 2 | awk '{print $2}' | xargs)
first=$(awk -F'\t' -v l="$common" 'NR > 1 && $1 == "US" && $4 == l { print $5; exit }' "$work/records.tsv")
read -r zipcount zip < <(awk -F'\t' 'NR > 1 && $1 == "US" { n[$10]++ } END { for (k in n) print n[k], k }' \
  "$work/records.tsv" | sort -rn | head -n 1)
awk -F'\t' 'NR > 1 && $1 == "US" && NR % 50 == 0 { print $2 }' "$work/records.tsv" > "$work/callsigns.txt"

# White pages in the single-bucket layout: one 30,000-byte file holding the callsign.
last=${call: -1}
{
  for i in $(seq 1 330); do printf 'C~K%04d%s Q~W0BBS.#NCO.CO.USA.NOAM N~PAT Z~80901 L~SPRINGS\r\n' "$i" "$last"; done
  printf 'C~%s Q~W0SPR.#SCO.CO.USA.NOAM N~JANE Z~80901 O~261219 E~271219 L~SPRINGS CO\r\n' "$call"
} > "$work/wpages/0$last.WP"
printf '%s/\r\n%s/\r\nS\r\n' "$work/data" "$work/wpages" > "$work/run/ZELVANO.CFG"
echo
echo "callsign $call; most common last name $common, first name $first; zip $zip holds $zipcount records"

# The sides measured: "after" (BUILD_DIR) and, when given, "before". Each side's programs
# are copies, as an installation puts them: a program the linker has just written maps in
# smaller pieces than a copy, and costs a run several page faults more. The before side
# builds its own data folder from the same records (its database format may differ).
sides=(after)
declare -A from=([after]=$build)
if [ -n "$before" ]; then
  sides+=(before)
  from[before]=$before
  "$before/samdb" build --records "$work/records.tsv" --counties "$work/counties.tsv" \
    --out "$work/data-before" --edition "BENCH" > /dev/null
  # Runs of both sides read the zip index files of "data": the record numbers must agree.
  for f in "$work"/data/ZI.*; do
    cmp -s "$f" "$work/data-before/${f##*/}" || { echo "run_bench: the sides number the records differently" >&2; exit 1; }
  done
fi
declare -A bin=()
for side in "${sides[@]}"; do
  bin[$side]=$work/bin-$side
  mkdir -p "${bin[$side]}"
  cp "${from[$side]}/zelvano" "${from[$side]}/samdb" "${bin[$side]}/"
done
if [ "$only" = http ]; then
  echo
  echo "== samdb serve --http"
  exec "$(dirname "$0")/http_bench.sh" "$build" "$work"
fi
declare -A data=([after]=$work/data [before]=$work/data-before)
declare -A server=()

stop_servers() {
  for side in "${!server[@]}"; do
    kill "${server[$side]}" 2>/dev/null || true
    wait "${server[$side]}" 2>/dev/null || true
  done
  server=()
}
trap stop_servers EXIT

# start_servers PINNING: one samdb serve a side, each on its own interface directory.
start_servers() {
  for side in "${sides[@]}"; do
    mkdir -p "$work/iface-$side"
    chmod 700 "$work/iface-$side"
    SAMAPI_DIR=$work/iface-$side $1 "${bin[$side]}/samdb" serve --data "${data[$side]}" \
      2>> "$work/serve-$side.log" &
    server[$side]=$!
  done
  for side in "${sides[@]}"; do
    for _ in $(seq 400); do
      (cd "$work/run" && SAMAPI_DIR=$work/iface-$side "${bin[$side]}/zelvano" @W "*$call" 2> /dev/null)
      grep -q "$call" "$work/run/W.OUT" 2> /dev/null && break
      sleep 0.05
    done
    if ! grep -q "$call" "$work/run/W.OUT" 2> /dev/null; then
      echo "run_bench: the $side server does not answer:" >&2
      cat "$work/serve-$side.log" >&2
      exit 1
    fi
    rm -f "$work/run/W.OUT"
  done
}

# spawn_bench's lines with the commands named by side; the median of a line is the field
# after "median", its ratio the field before the final "x".
label() { sed "s|SAMAPI_DIR=$work/iface-[a-z]* $work/bin-\([a-z]*\)/|\1: |"; }
median() { awk '{ for (i = 1; i < NF; i++) if ($i == "median") print $(i + 1) }'; }
ratio() { awk '{ print $(NF - 2) }'; }

for cpus in $cpu_sets; do
  pin=""
  [ "$cpus" = all ] || pin="taskset -c $cpus"
  echo
  echo "== serving on CPUs: $cpus$([ "$cpus" = all ] && echo " ($(nproc))")"
  start_servers "$pin"
  cd "$work/run"

  echo "-- a whole callsign request (found, white pages on) beside /bin/true, 500 rounds"
  runs=("/bin/true")
  for side in "${sides[@]}"; do runs+=("SAMAPI_DIR=$work/iface-$side ${bin[$side]}/zelvano @C *$call"); done
  $pin "$build/bench/spawn_bench" 500 "${runs[@]}" | label > "$work/callsign.txt"
  cat "$work/callsign.txt"
  for side in "${sides[@]}"; do
    echo "$side: callsign request $(grep "^$side:" "$work/callsign.txt" | ratio) x /bin/true (bound: at most 1.5)"
  done

  echo "-- other whole requests, 30 rounds"
  runs=("/bin/true")
  for side in "${sides[@]}"; do
    z="SAMAPI_DIR=$work/iface-$side ${bin[$side]}/zelvano @B"
    runs+=("$z *I" "$z *FIND $common" "$z *FIND $first $common" "$z *EFIND $second" "$z *FIND NOSUCHFIRST $second"
           "$z *ZIP $zip")
  done
  $pin "$build/bench/spawn_bench" 30 "${runs[@]}" | label > "$work/others.txt"
  cat "$work/others.txt"
  for side in "${sides[@]}"; do
    ms=$(grep "^$side:.*ZIP $zip" "$work/others.txt" | median)
    awk -v side="$side" -v zip="$zip" -v n="$zipcount" -v ms="$ms" \
      'BEGIN { printf "%s: ZIP %s (%d holders, white pages on) %.1f ms: %.2f of 40 ms (bound: below 1)\n", side, zip, n, ms, ms / 40 }'
  done

  echo "-- 200 clients, each running whole callsign requests for ${load_seconds} s"
  for side in "${sides[@]}"; do
    mkdir -p "$work/load-$side"
    cp ZELVANO.CFG "$work/load-$side/"
    printf '%s: ' "$side"
    SAMAPI_DIR=$work/iface-$side $pin "$build/bench/load_bench" runs "$load_seconds" 200 5000 \
      "${bin[$side]}/zelvano" "$work/load-$side" "$call" || true
  done

  echo "-- the resident alone: 200 connections making function-4 calls for ${load_seconds} s"
  for side in "${sides[@]}"; do
    printf '%s: ' "$side"
    SAMAPI_DIR=$work/iface-$side $pin "$build/bench/load_bench" calls "$load_seconds" 200 200000 \
      "$work/callsigns.txt" || true
  done
  cd - > /dev/null
  stop_servers
done

echo
echo "== samdb serve --http"
"$(dirname "$0")/http_bench.sh" "$build" "$work"

echo
echo "== import-uls: a generated weekly dump, then a daily file"
ULS_LICENSEES=$records ULS_CPUS=$cpu_sets BEFORE_SAMDB=${before:+$work/bin-before/samdb} \
  "$(dirname "$0")/uls/run_uls_bench.sh" "$build"
sides=(after)  # the node sessions of this build only, on every CPU
start_servers ""
SAMAPI_DIR=$work/iface-after "$(dirname "$0")/node_bench.sh" "$build" "$work/run" "$call"
stop_servers
