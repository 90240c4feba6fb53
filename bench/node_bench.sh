#!/usr/bin/env bash
# zelvano --node: one session's answers against whole runs, and 200 sessions at once
# (bench/node_bench.cpp). Prints figures; nothing here passes or fails.
#
#   bench/node_bench.sh BUILD_DIR WORKDIR CALLSIGN
#
# WORKDIR holds ZELVANO.CFG; SAMAPI_DIR (and SAMAPI) reach a running samdb serve.
set -euo pipefail

build=$(cd "$1" && pwd)
echo
echo "== zelvano --node through TCP, a session started for each connection as inetd does"
"$build/bench/node_bench" "$build/zelvano" "$2" "$3"
