#!/usr/bin/env bash
# Builds the demo database, serves it on a private interface directory, answers sample
# requests with zelvano and shows each reply file, then stops the server.
set -euo pipefail

build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
out=$here/out
rm -rf "$out"
mkdir -p "$out/data" "$out/work" "$out/iface" "$out/wpages"
chmod 700 "$out/iface"

"$build/samdb" build --records "$here/records.tsv" --counties "$here/counties.tsv" \
  --out "$out/data" --edition "DEMO 2026"
cp "$here/ZELVANO.REP" "$here/ZELVANO.TRL" "$out/data/"
if [ -d "$here/wpages" ]; then cp "$here"/wpages/* "$out/wpages/"; fi
printf '%s/\r\n%s/\r\nX\r\n' "$out/data" "$out/wpages" > "$out/work/ZELVANO.CFG"

export SAMAPI_DIR=$out/iface
"$build/samdb" serve --data "$out/data" 2> "$out/serve.log" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -S "$SAMAPI_DIR/samapi-99.sock" ] && break; sleep 0.05; done

ask() {
  echo "================ QTH $* ================"
  (cd "$out/work" && "$build/zelvano" @DEMO "*$1" "${@:2}" 2> console.txt) || true
  if [ -s "$out/work/console.txt" ]; then sed 's/^/console: /' "$out/work/console.txt"; fi
  if [ -f "$out/work/DEMO.OUT" ]; then tr -d '\r' < "$out/work/DEMO.OUT"; else echo "(no reply file)"; fi
  echo
}

demo_requests=${DEMO_REQUESTS:-"$here/requests.txt"}
while IFS= read -r line; do
  case "$line" in
    ''|'#'*) continue ;;
    @continue)
      # Send back the continuation request that ended the previous reply.
      line=$(tr -d '\r' < "$out/work/DEMO.OUT" | sed -n 's/^QTH \(.*MORE .*\)$/\1/p' | tail -n 1)
      [ -n "$line" ] || continue ;;
  esac
  # shellcheck disable=SC2086
  ask $line
done < "$demo_requests"
