#!/usr/bin/env bash
# The HTTP answers of samdb serve --http on the data run_bench.sh built: prints figures;
# nothing here passes or fails.
#
#   bench/http_bench.sh BUILD_DIR WORK_DIR
#
# WORK_DIR is run_bench.sh's: data/ (the generated build), callsigns.txt, run/ZELVANO.CFG,
# bin-after/. Figures:
#   - GET /v1/call/{callsign} over 64 keep-alive connections with wrk, the callsigns of
#     callsigns.txt in turn: answers a second as a ratio to 50,000 (at least 1) and the
#     99th percentile as a ratio to 2 ms (below 1);
#   - the socket beside it: a whole callsign request and function-4 calls on 200
#     connections, for a server without --http and one with it (idle, then under the wrk
#     load), measured side by side in the same run.
#
#   ZELVANO_BENCH_LOAD_SECONDS  length of each load run (default 20)
set -euo pipefail

build=$(cd "$1" && pwd)
work=$(cd "$2" && pwd)
seconds=${ZELVANO_BENCH_LOAD_SECONDS:-20}
bin=$work/bin-after
call=$(head -n 1 "$work/callsigns.txt")
out=$work/http
rm -rf "$out"
mkdir -p "$out/iface-off" "$out/iface-on" "$out/run"
chmod 700 "$out/iface-off" "$out/iface-on"
cp "$work/run/ZELVANO.CFG" "$out/run/"

declare -A pid=()
stop() {
  for side in "${!pid[@]}"; do
    kill "${pid[$side]}" 2>/dev/null || true
    wait "${pid[$side]}" 2>/dev/null || true
  done
}
trap stop EXIT

# Two servers on one data folder: the folder takes one server, so each gets a copy made
# of hard links (the same files, the same page cache).
for side in off on; do
  mkdir -p "$out/data-$side"
  cp -al "$work/data/." "$out/data-$side/" 2>/dev/null || cp -a "$work/data/." "$out/data-$side/"
  rm -f "$out/data-$side"/samdb-serve.pid
done
SAMAPI_DIR=$out/iface-off "$bin/samdb" serve --data "$out/data-off" 2> "$out/serve-off.log" &
pid[off]=$!
SAMAPI_DIR=$out/iface-on "$bin/samdb" serve --data "$out/data-on" --http 127.0.0.1:0 2> "$out/serve-on.log" &
pid[on]=$!
port=""
for _ in $(seq 600); do
  port=$(grep -o 'answering HTTP on 127.0.0.1:[0-9]*' "$out/serve-on.log" | cut -d: -f2 || true)
  [ -n "$port" ] && [ -S "$out/iface-off/samapi-99.sock" ] && break
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "http_bench: the server with --http does not answer:" >&2
  cat "$out/serve-on.log" "$out/serve-off.log" >&2
  exit 1
fi
curl -sf "http://127.0.0.1:$port/v1/call/$call" > /dev/null

cat > "$out/calls.lua" <<LUA
local calls = {}
for line in io.lines("$work/callsigns.txt") do calls[#calls + 1] = line end
local i = 0
function init(args) i = math.random(#calls) end
function request()
  i = i % #calls + 1
  return wrk.format("GET", "/v1/call/" .. calls[i])
end
function done(summary, latency, requests)
  io.write(string.format("figures %d %d %.0f %.0f %.0f\n", summary.requests,
    summary.errors.status + summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout,
    summary.duration, latency:percentile(50), latency:percentile(99)))
end
LUA

# wrk_run SECONDS: one wrk run; prints its answers a second and p50 / p99.
wrk_run() {
  wrk -t 8 -c 64 -d "${1}s" --timeout 5s -s "$out/calls.lua" "http://127.0.0.1:$port" > "$out/wrk.txt"
  awk '/^figures/ { rate = $2 / ($4 / 1e6);
         printf "GET /v1/call: %.0f answers/s (%.2f x 50,000, bound: at least 1), p50 %.2f ms, p99 %.2f ms (%.2f x 2 ms, bound: below 1), %d errors\n",
                rate, rate / 50000, $5 / 1000, $6 / 1000, $6 / 2000, $3 }' "$out/wrk.txt"
}

echo "-- HTTP: 64 keep-alive connections (wrk, 8 threads) for ${seconds} s"
wrk_run "$seconds"

echo "-- the socket with HTTP off and on: a whole callsign request, 500 rounds side by side"
cd "$out/run"
"$build/bench/spawn_bench" 500 "/bin/true" "SAMAPI_DIR=$out/iface-off $bin/zelvano @C *$call" \
  "SAMAPI_DIR=$out/iface-on $bin/zelvano @C *$call" | sed "s|SAMAPI_DIR=$out/iface-\([a-z]*\) $bin/|http \1: |"

echo "-- the socket: 200 connections making function-4 calls for ${seconds} s, HTTP off / on, twice"
for round in 1 2; do
  for side in off on; do
    printf 'http %s: ' "$side"
    SAMAPI_DIR=$out/iface-$side "$build/bench/load_bench" calls "$seconds" 200 200000 "$work/callsigns.txt" || true
  done
done

echo "-- the socket while HTTP answers 64 connections: function-4 calls on 200 connections"
wrk -t 8 -c 64 -d "$((seconds + 4))s" --timeout 5s -s "$out/calls.lua" "http://127.0.0.1:$port" > "$out/wrk-beside.txt" &
wrk_pid=$!
sleep 2
printf 'http on, under load: '
SAMAPI_DIR=$out/iface-on "$build/bench/load_bench" calls "$seconds" 200 200000 "$work/callsigns.txt" || true
wait "$wrk_pid"
cd - > /dev/null
