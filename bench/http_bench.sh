#!/usr/bin/env bash
# The HTTP answers of samdb serve --http on the data run_bench.sh built: prints figures;
# nothing here passes or fails.
#
#   bench/http_bench.sh BUILD_DIR WORK_DIR
#
# WORK_DIR is run_bench.sh's: data/ (the generated build), callsigns.txt, run/ZELVANO.CFG,
# bin-after/. The servers (samdb serve and nginx) run pinned to one set of CPUs, the
# clients to another, so that the figures side by side in one run compare. Figures, with
# their bounds as ratios:
#   - GET /v1/call/{callsign} over 64 keep-alive connections (wrk, 8 threads), 30 sample
#     callsigns in turn: answers a second beside nginx serving the same answers as static
#     files (at least 0.8 of it), with no answer other than 2xx;
#   - with 10,000 idle connections open, and with 1,000 clients that send their head a
#     byte a second: 20 requests, each answered 200, the slowest within 50 ms;
#   - one endless head: the bytes the server takes before it stops it (within 4 MiB), and
#     how much its peak memory grew (less than 16 MiB);
#   - 300 slow senders and 4,000 idle connections on a server limited to 4,096
#     descriptors: whole zelvano runs beside them, every one answered;
#   - 250 idle keep-alive connections: the server's CPU time (under 1% of a core);
#   - the socket beside it: a whole callsign request and function-4 calls on 200
#     connections, for a server without --http and one with it (idle, then under the wrk
#     load), no worse with it.
#
#   ZELVANO_BENCH_LOAD_SECONDS  length of each load run (default 20)
#   ZELVANO_BENCH_SERVER_CPUS   taskset list for the servers (default 0-3 with 12 CPUs or
#                               more, else none)
#   ZELVANO_BENCH_CLIENT_CPUS   taskset list for the clients (default 4-11, likewise)
#   ZELVANO_BENCH_LOAD_CPUS     taskset list for the HTTP load beside the socket's clients
#                               (default 12-14 with 15 CPUs or more, else the clients')
set -euo pipefail

build=$(cd "$1" && pwd)
work=$(cd "$2" && pwd)
seconds=${ZELVANO_BENCH_LOAD_SECONDS:-20}
bin=$work/bin-after
clients=$build/bench/http_clients
out=$work/http
if [ "$(nproc)" -ge 12 ]; then
  server_cpus=${ZELVANO_BENCH_SERVER_CPUS:-0-3}
  client_cpus=${ZELVANO_BENCH_CLIENT_CPUS:-4-11}
else
  server_cpus=${ZELVANO_BENCH_SERVER_CPUS:-}
  client_cpus=${ZELVANO_BENCH_CLIENT_CPUS:-}
fi
load_cpus=${ZELVANO_BENCH_LOAD_CPUS:-$([ "$(nproc)" -ge 15 ] && echo 12-14 || echo "$client_cpus")}
on_servers=() on_clients=() on_load=()
[ -n "$server_cpus" ] && on_servers=(taskset -c "$server_cpus")
[ -n "$client_cpus" ] && on_clients=(taskset -c "$client_cpus")
[ -n "$load_cpus" ] && on_load=(taskset -c "$load_cpus")
rm -rf "$out"
mkdir -p "$out/iface-off" "$out/iface-on" "$out/iface-few" "$out/run" "$out/nginx/www/v1/call"
chmod 700 "$out/iface-off" "$out/iface-on" "$out/iface-few"
cp "$work/run/ZELVANO.CFG" "$out/run/"
head -n 30 "$work/callsigns.txt" > "$out/calls.txt"
call=$(head -n 1 "$out/calls.txt")

declare -A pid=()
held=()
release_all() {
  for p in "${held[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  held=()
}
stop() {
  release_all
  for side in "${!pid[@]}"; do
    kill "${pid[$side]}" 2>/dev/null || true
    wait "${pid[$side]}" 2>/dev/null || true
  done
}
trap stop EXIT

# port_of LOG: the HTTP port a samdb serve names in its log, once it does.
port_of() {
  for _ in $(seq 600); do
    p=$(grep -o 'answering HTTP on 127.0.0.1:[0-9]*' "$1" | cut -d: -f2 || true)
    [ -n "$p" ] && { echo "$p"; return; }
    sleep 0.05
  done
  echo "http_bench: the server does not answer HTTP:" >&2
  cat "$1" >&2
  exit 1
}

# hold MODE ARGS...: starts http_clients MODE on the client CPUs and waits until it holds
# its connections; its process is in $held_pid.
hold() {
  local log=$out/hold-$1.txt
  "${on_clients[@]}" "$clients" "$@" > "$log" 2>> "$out/clients.log" &
  held_pid=$!
  held+=("$held_pid")
  for _ in $(seq 1200); do grep -q '^ready' "$log" && return; sleep 0.05; done
  echo "http_bench: http_clients $1 does not get ready" >&2
  exit 1
}
release() {
  kill "$held_pid" 2>/dev/null || true
  wait "$held_pid" 2>/dev/null || true
}

# probe PORT: 20 requests beside what is held: "20 answered 200 of 20, slowest 1.23 ms
# (0.02 x 50 ms, bound: below 1)".
probe() {
  mapfile -t paths < <(sed 's|^|/v1/call/|' "$out/calls.txt")
  "${on_clients[@]}" "$clients" probe "$1" 20 "${paths[@]}" |
    awk '{ printf "%d of %d answered 200, slowest %.2f ms (%.2f x 50 ms, bound: below 1)\n", $4, $2, $6, $6 / 50 }'
}

# Two servers on one data folder: the folder takes one server, so each gets a copy made
# of hard links (the same files, the same page cache).
for side in off on few; do
  mkdir -p "$out/data-$side"
  cp -al "$work/data/." "$out/data-$side/" 2>/dev/null || cp -a "$work/data/." "$out/data-$side/"
  rm -f "$out/data-$side"/samdb-serve.pid
done
SAMAPI_DIR=$out/iface-off "${on_servers[@]}" "$bin/samdb" serve --data "$out/data-off" 2> "$out/serve-off.log" &
pid[off]=$!
SAMAPI_DIR=$out/iface-on "${on_servers[@]}" "$bin/samdb" serve --data "$out/data-on" --http 127.0.0.1:0 \
  2> "$out/serve-on.log" &
pid[on]=$!
port=$(port_of "$out/serve-on.log")
for _ in $(seq 600); do [ -S "$out/iface-off/samapi-99.sock" ] && break; sleep 0.05; done

# nginx serves the same answers as static files, with as many workers as samdb has loops,
# at the priority samdb's HTTP threads take (batch work, nice 10), so that other load on
# the machine weighs on both alike.
while read -r c; do curl -sf "http://127.0.0.1:$port/v1/call/$c" > "$out/nginx/www/v1/call/$c"; done < "$out/calls.txt"
loops=$("${on_servers[@]}" nproc)
for _ in $(seq 20); do
  nginx_port=$((20000 + RANDOM % 30000))
  cat > "$out/nginx/nginx.conf" <<NGINX
worker_processes $loops;
daemon off;
pid $out/nginx/nginx.pid;
error_log $out/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $out/nginx/tmp;
  proxy_temp_path $out/nginx/tmp;
  fastcgi_temp_path $out/nginx/tmp;
  uwsgi_temp_path $out/nginx/tmp;
  scgi_temp_path $out/nginx/tmp;
  default_type "application/json; charset=utf-8";
  server {
    listen 127.0.0.1:$nginx_port;
    root $out/nginx/www;
  }
}
NGINX
  "${on_servers[@]}" chrt --batch 0 nice -n 10 /usr/sbin/nginx -p "$out/nginx" -c "$out/nginx/nginx.conf" \
    -e "$out/nginx/error.log" &
  pid[nginx]=$!
  for _ in $(seq 40); do curl -sf "http://127.0.0.1:$nginx_port/v1/call/$call" > /dev/null && break; sleep 0.05; done
  curl -sf "http://127.0.0.1:$nginx_port/v1/call/$call" > /dev/null && break
  kill "${pid[nginx]}" 2>/dev/null || true
  wait "${pid[nginx]}" 2>/dev/null || true
  unset 'pid[nginx]'
done
echo "servers on CPUs ${server_cpus:-all} ($loops), clients on CPUs ${client_cpus:-all};" \
  "samdb $("$bin/samdb" --version), $(/usr/sbin/nginx -v 2>&1)"

cat > "$out/calls.lua" <<LUA
local calls = {}
for line in io.lines("$out/calls.txt") do calls[#calls + 1] = line end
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

# wrk_run PORT SECONDS: answers a second, p50 and p99, errors (non-2xx among them).
wrk_run() {
  "${on_clients[@]}" wrk -t 8 -c 64 -d "${2}s" --timeout 5s -s "$out/calls.lua" "http://127.0.0.1:$1" > "$out/wrk.txt"
  awk '/^figures/ { printf "%.0f %.2f %.2f %d\n", $2 / ($4 / 1e6), $5 / 1000, $6 / 1000, $3 }' "$out/wrk.txt"
}

echo "-- GET /v1/call over 30 callsigns, 64 keep-alive connections (wrk, 8 threads), ${seconds} s a run, twice"
for round in 1 2; do
  read -r ours p50 p99 errors < <(wrk_run "$port" "$seconds")
  read -r theirs np50 np99 nerrors < <(wrk_run "$nginx_port" "$seconds")
  awk -v a="$ours" -v b="$theirs" -v p50="$p50" -v p99="$p99" -v e="$errors" -v np50="$np50" -v np99="$np99" -v ne="$nerrors" \
    'BEGIN { printf "samdb %.0f answers/s (p50 %.2f ms, p99 %.2f ms, %d errors), nginx %.0f (p50 %.2f ms, p99 %.2f ms, %d errors): %.2f of nginx (bound: at least 0.8)\n",
             a, p50, p99, e, b, np50, np99, ne, a / b }'
done
kill "${pid[nginx]}" 2>/dev/null || true
wait "${pid[nginx]}" 2>/dev/null || true
unset 'pid[nginx]'

echo "-- beside 10,000 idle connections: 20 requests"
hold idle "$port" 10000
echo "idle connections held: $(cut -d' ' -f2 "$out/hold-idle.txt"); $(probe "$port")"
release
echo "-- beside 1,000 clients sending their heads a byte a second: 20 requests"
hold slow "$port" 1000
sleep 3
echo "$(probe "$port")"
release

echo "-- one endless head"
hwm() { awk '/^VmHWM/ { print $2 }' "/proc/${pid[on]}/status"; }
before=$(hwm)
read -r _ taken _ _ _ status < <("${on_clients[@]}" "$clients" endless "$port")
after=$(hwm)
awk -v t="$taken" -v b="$before" -v a="$after" -v s="$status" \
  'BEGIN { printf "stopped after %d bytes (%.3f x 4 MiB, bound: below 1), answered %s; peak memory grew %.2f MiB (%.3f x 16 MiB, bound: below 1)\n",
           t, t / 4194304, s, (a - b) / 1024, (a - b) / 1024 / 16 }'

echo "-- 250 idle keep-alive connections: the server's CPU time over 10 s"
hold kept "$port" 250 "/v1/call/$call"
ticks() { awk '{ print $14 + $15 }' "/proc/${pid[on]}/stat"; }
t0=$(ticks)
sleep 10
t1=$(ticks)
awk -v d="$((t1 - t0))" -v hz="$(getconf CLK_TCK)" -v n="$(cut -d' ' -f2 "$out/hold-kept.txt")" \
  'BEGIN { c = d / hz / 10 * 100; printf "%d kept connections: %.2f%% of a core (%.2f x 1%%, bound: below 1)\n", n, c, c }'
release

echo "-- 300 slow senders and 4,000 idle connections, the server limited to 4,096 descriptors: whole runs beside them"
SAMAPI_DIR=$out/iface-few prlimit --nofile=4096:4096 "${on_servers[@]}" "$bin/samdb" serve --data "$out/data-few" \
  --http 127.0.0.1:0 2> "$out/serve-few.log" &
pid[few]=$!
few_port=$(port_of "$out/serve-few.log")
for _ in $(seq 600); do [ -S "$out/iface-few/samapi-99.sock" ] && break; sleep 0.05; done
hold slow "$few_port" 300
hold idle "$few_port" 4000
mkdir -p "$out/load-few"
cp "$out/run/ZELVANO.CFG" "$out/load-few/"
printf 'zelvano runs: '
SAMAPI_DIR=$out/iface-few "${on_clients[@]}" "$build/bench/load_bench" runs 10 20 5000 "$bin/zelvano" "$out/load-few" \
  "$call" || true
"${on_clients[@]}" "$clients" probe "$few_port" 20 "/v1/call/$call" |
  awk '{ printf "HTTP meanwhile: of %d requests %d answered 200 and %d 503, the slowest in %.2f ms\n", $2, $4, $9, $6 }'
release_all
kill "${pid[few]}" 2>/dev/null || true
wait "${pid[few]}" 2>/dev/null || true
unset 'pid[few]'

echo "-- the socket with HTTP off and on: a whole callsign request, 500 rounds side by side"
cd "$out/run"
"${on_clients[@]}" "$build/bench/spawn_bench" 500 "/bin/true" "SAMAPI_DIR=$out/iface-off $bin/zelvano @C *$call" \
  "SAMAPI_DIR=$out/iface-on $bin/zelvano @C *$call" | sed "s|SAMAPI_DIR=$out/iface-\([a-z]*\) $bin/|http \1: |"

echo "-- the socket: 200 connections making function-4 calls for ${seconds} s, HTTP off / on, twice"
for round in 1 2; do
  for side in off on; do
    printf 'http %s: ' "$side"
    SAMAPI_DIR=$out/iface-$side "${on_clients[@]}" "$build/bench/load_bench" calls "$seconds" 200 200000 \
      "$work/callsigns.txt" || true
  done
done

echo "-- the socket while HTTP answers 64 connections (wrk on CPUs ${load_cpus:-all}): function-4 calls on 200" \
  "connections, and whole runs"
"${on_load[@]}" wrk -t "$("${on_load[@]}" nproc)" -c 64 -d "$((2 * seconds + 6))s" --timeout 5s -s "$out/calls.lua" \
  "http://127.0.0.1:$port" > "$out/wrk-beside.txt" &
wrk_pid=$!
sleep 2
printf 'http on, under load: '
SAMAPI_DIR=$out/iface-on "${on_clients[@]}" "$build/bench/load_bench" calls "$seconds" 200 200000 "$work/callsigns.txt" || true
"${on_clients[@]}" "$build/bench/spawn_bench" 200 "/bin/true" "SAMAPI_DIR=$out/iface-on $bin/zelvano @C *$call" |
  sed "s|SAMAPI_DIR=$out/iface-\([a-z]*\) $bin/|http \1, under load: |"
wait "$wrk_pid"
awk '/^figures/ { printf "HTTP meanwhile: %.0f answers/s\n", $2 / ($4 / 1e6) }' "$out/wrk-beside.txt"
cd - > /dev/null
