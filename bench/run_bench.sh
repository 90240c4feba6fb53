#!/usr/bin/env bash
# Benchmarks on generated data: prints figures; nothing here passes or fails.
#
#   bench/run_bench.sh BUILD_DIR      (make bench builds BUILD_DIR in Release first)
#
# ZELVANO_BENCH_RECORDS (default 1500000) sets the size of both generated data sets.
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
records=${ZELVANO_BENCH_RECORDS:-1500000}
work=$build/bench-work
rm -rf "$work"
mkdir -p "$work/data" "$work/run" "$work/iface" "$work/wpages"
chmod 700 "$work/iface"

# "elapsed peak" of a /usr/bin/time -v report: seconds and MiB.
time_figures() {
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
              /Maximum resident set size/ { kb = $2 }
              END { printf "%.2f s, peak %.0f MiB", s, kb / 1024 }' "$1"
}
size_mib() { du -m "$1" | awk '{print $1 " MiB"}'; }

echo "== samdb build: $records generated records"
"$build/bench/gen_records" "$records" "$work/records.tsv"
awk -F'\t' 'NR > 1 && $1 == "US" && !seen[$10]++ { print $10 "\tCOUNTY " substr($10, 1, 3) }' \
  "$work/records.tsv" > "$work/counties.tsv"
/usr/bin/time -v "$build/samdb" build --records "$work/records.tsv" --counties "$work/counties.tsv" \
  --out "$work/data" --edition "BENCH" > /dev/null 2> "$work/build.time"
echo "build: $(time_figures "$work/build.time"); sam.db $(size_mib "$work/data/sam.db")," \
  "zip index files $(du -cm "$work"/data/ZI.* | tail -n 1 | cut -f1) MiB"

echo
echo "== one call through the channel"
"$build/bench/channel_bench" "$work/data"

# The requests of the whole-run benchmarks, taken from the generated data.
call=$(awk -F'\t' 'NR > 1 && $1 == "US" && $10 ~ /^8090[12]$/ { print $2; exit }' "$work/records.tsv")
read -r common second < <(awk -F'\t' 'NR > 1 && $1 == "US" && $4 !~ / / { n[$4]++ }
  END { for (k in n) print n[k], k }' "$work/records.tsv" | sort -rn | head -n 2 | awk '{print $2}' | xargs)
first=$(awk -F'\t' -v l="$common" 'NR > 1 && $1 == "US" && $4 == l { print $5; exit }' "$work/records.tsv")
read -r zipcount zip < <(awk -F'\t' 'NR > 1 && $1 == "US" { n[$10]++ } END { for (k in n) print n[k], k }' \
  "$work/records.tsv" | sort -rn | head -n 1)

# White pages in the single-bucket layout: one 30,000-byte file holding the callsign.
last=${call: -1}
{
  for i in $(seq 1 330); do printf 'C~K%04d%s Q~W0BBS.#NCO.CO.USA.NOAM N~PAT Z~80901 L~SPRINGS\r\n' "$i" "$last"; done
  printf 'C~%s Q~W0SPR.#SCO.CO.USA.NOAM N~JANE Z~80901 O~261219 E~271219 L~SPRINGS CO\r\n' "$call"
} > "$work/wpages/0$last.WP"
printf '%s/\r\n%s/\r\nS\r\n' "$work/data" "$work/wpages" > "$work/run/ZELVANO.CFG"

export SAMAPI_DIR=$work/iface
"$build/samdb" serve --data "$work/data" 2> "$work/serve.log" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT
for _ in $(seq 200); do [ -S "$SAMAPI_DIR/samapi-99.sock" ] && break; sleep 0.05; done

echo
echo "== whole zelvano runs (hyperfine, mean of many runs; ratio to /bin/true)"
echo "callsign $call; most common last name $common, first name $first; zip $zip holds $zipcount records"
z="$build/zelvano"
cd "$work/run"
hyperfine -N --warmup 20 --min-runs 100 --export-csv "$work/runs.csv" --style none \
  "/bin/true" "$z @B *I" "$z @B *$call" \
  "$z @B *FIND $common" "$z @B *FIND $first $common" "$z @B *EFIND $second" \
  "$z @B *FIND NOSUCHFIRST $second" "$z @B *ZIP $zip" > /dev/null
awk -F, 'NR == 2 { base = $2 } NR > 1 { printf "%-50s %8.2f ms  %5.1f x /bin/true\n", $1, $2 * 1000, $2 / base }' \
  "$work/runs.csv" | sed "s|$z|zelvano|"
/usr/bin/time -v "$z" @B "*ZIP" "$zip" 2> "$work/zip.time"
echo "ZIP $zip: $(time_figures "$work/zip.time")"
cd - > /dev/null

echo
echo "== import-uls: a generated weekly dump, then a daily file"
ULS_LICENSEES=$records "$(dirname "$0")/uls/run_uls_bench.sh" "$build"
"$(dirname "$0")/node_bench.sh" "$build" "$work/run" "$call"
