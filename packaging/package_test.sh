#!/bin/bash
# Installs the Debian package of DEB_DIR into a scratch root and checks it:
#   package_test.sh DEB_DIR
# dpkg --root with a database of its own; the maintainer scripts run outside a chroot with
# DPKG_ROOT set, so they make the user and the folders inside the root; a policy-rc.d
# there keeps them from starting any service. Nothing outside the root changes.
set -euo pipefail
deb_dir=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
deb=$(ls "$deb_dir"/zelvano_*.deb)
version=$(dpkg-deb -f "$deb" Version)
scratch=$(mktemp -d)
trap 'kill $server 2>/dev/null || true; stop_guide_server; rm -rf "$scratch"' EXIT
stop_guide_server() { if [ -x "$scratch/guide/bin/systemctl" ]; then "$scratch/guide/bin/systemctl" stop samdb-serve 2>/dev/null || true; fi; }
server=
root=$scratch/root
failures=0

check() {  # description, command...
  local what=$1
  shift
  if "$@" >"$scratch/out" 2>&1; then
    echo "ok   $what"
  else
    echo "FAIL $what"
    sed 's/^/     /' "$scratch/out"
    failures=$((failures + 1))
  fi
}
# dpkg on the scratch root; when not run as root, under fakeroot, which keeps the owners
# it made believe in a file of its own.
as_root=()
if [ "$(id -u)" != 0 ]; then
  touch "$scratch/owners"
  as_root=(fakeroot -i "$scratch/owners" -s "$scratch/owners")
fi
in_root() { "${as_root[@]}" dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null "$@"; }

mkdir -p "$root"/var/lib/dpkg/{info,updates,triggers} "$root/usr/sbin"
touch "$root/var/lib/dpkg/status"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"

check "the package installs into the scratch root" in_root -i "$deb"
[ "$failures" = 0 ] || exit 1
check "the changelog version is the build's version" \
  grep -q "project(zelvano VERSION $version " "$source_dir/CMakeLists.txt"

# The installed programs.
check "samdb --version" test "$("$root/usr/bin/samdb" --version)" = "samdb $version"
check "zelvano --version" grep -q "V$version" <("$root/usr/bin/zelvano" --version)
check "the programs are stripped" \
  bash -c "! readelf -S '$root/usr/bin/samdb' '$root/usr/bin/zelvano' | grep -q -e '\.symtab' -e '\.debug_info'"
check "a dbgsym package holds their debug symbols" ls "$deb_dir"/zelvano-dbgsym_*.deb

# Every file the package owns is in the root, and the places the units, the default file
# and the guide name are there.
check "every file of the package is installed" \
  bash -c "dpkg-deb -c '$deb' | awk '{ print substr(\$6, 2) }' | while read -r f; do test -e '$root'\"\$f\" || { echo missing \$f; exit 1; }; done"
owned=(/usr/bin/samdb /usr/bin/zelvano /usr/share/man/man1/samdb.1.gz /usr/share/man/man1/zelvano.1.gz
  /lib/systemd/system/samdb-serve.service /lib/systemd/system/samdb-import.service
  /lib/systemd/system/samdb-import.timer /usr/lib/sysusers.d/samdb.conf /usr/lib/tmpfiles.d/samdb.conf
  /etc/default/samdb /usr/libexec/zelvano/samdb-import /usr/share/doc/zelvano/sysop-guide.md.gz
  /usr/share/doc/zelvano/examples/ZELVANO.CFG /usr/share/doc/zelvano/examples/ZELVANO.REP
  /usr/share/doc/zelvano/examples/ZELVANO.TRL /usr/share/doc/zelvano/examples/zelvano-node.socket
  /usr/share/doc/zelvano/examples/zelvano-node@.service /usr/share/doc/zelvano/examples/samdb-serve-http.conf
  /usr/share/doc/zelvano/examples/samdb-serve.socket)
for f in "${owned[@]}"; do check "the package owns $f" grep -qx "$f" <(dpkg --root="$root" -L zelvano); done
check "/etc/default/samdb is a conffile" grep -qx /etc/default/samdb <(dpkg-deb -f "$deb" Conffiles 2>/dev/null; dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)
check "the import script is executable" test -x "$root/usr/libexec/zelvano/samdb-import"
units=$root/lib/systemd/system
programs() { grep -ho '/[a-z/]*/\(samdb\|zelvano\|samdb-import\)\b' "$@" | grep -v '^/\(var\|run\|etc\)' | sort -u; }
for p in $(programs "$units"/samdb-* "$root/usr/libexec/zelvano/samdb-import" \
             "$root/usr/share/doc/zelvano/examples/zelvano-node@.service"); do
  check "the program $p that a unit or the script runs is installed" test -x "$root$p"
done
check "the units read /etc/default/samdb" grep -q 'EnvironmentFile=-/etc/default/samdb' "$units/samdb-serve.service" "$units/samdb-import.service"
default() { sed -n "s/^$1=//p" "$root/etc/default/samdb"; }
check "the default data folder is the StateDirectory" test "$(default SAMDB_DATA)" = /var/lib/samdb
check "the default drop folder is the import's CacheDirectory" test "$(default SAMDB_DROP)" = /var/cache/samdb
check "HTTP answers are off by default" test -z "$(default SAMDB_HTTP)"
guide_paths=$(zcat "$root/usr/share/doc/zelvano/sysop-guide.md.gz" |
  grep -o '\(^\|[^A-Za-z0-9@._/-]\)/\(usr/\(bin\|share\|lib\|libexec\)\|lib/systemd\|etc/default\)/[A-Za-z0-9@._/-]*[A-Za-z0-9]' |
  sed 's|^[^/]||' | sort -u)
for p in $guide_paths; do
  check "the guide's $p is installed" bash -c "test -e '$root$p' || test -e '$root$p.gz'"
done
# The man pages name the files as installed (the guide gzipped).
for p in $(zcat "$root"/usr/share/man/man1/*.1.gz | sed 's/\\-/-/g' | grep -o '/usr/share/doc/[A-Za-z0-9@._/-]*[A-Za-z0-9]' | sort -u); do
  check "the man pages' $p is installed" test -e "$root$p"
done

# The maintainer scripts: the system user and its folders.
check "the system user samdb exists" grep -q '^samdb:x:[0-9]*:[0-9]*:.*:/usr/sbin/nologin$' "$root/etc/passwd"
uid=$(awk -F: '$1 == "samdb" { print $3 }' "$root/etc/passwd")
for d in /var/lib/samdb /var/cache/samdb; do
  check "$d belongs to samdb" test "$("${as_root[@]}" stat -c %u "$root$d")" = "$uid"
done
check "samdb-serve.service is enabled" test -L "$root/etc/systemd/system/multi-user.target.wants/samdb-serve.service"
check "samdb-import.timer is enabled" test -L "$root/etc/systemd/system/timers.target.wants/samdb-import.timer"

# The units as systemd reads them. The root gets the base system's targets and the
# programs the units call beside the package's.
mkdir -p "$root/usr/lib/systemd/system" "$root/bin"
cp -a /lib/systemd/system/*.target "$root/usr/lib/systemd/system/"
cp /bin/sh /bin/kill /bin/systemctl "$root/bin/"
# The node units and the HTTP socket unit of the examples as the sysop puts them in
# /etc/systemd/system.
mkdir -p "$root/etc/systemd/system"
cp "$root"/usr/share/doc/zelvano/examples/zelvano-node* "$root"/usr/share/doc/zelvano/examples/samdb-serve.socket \
  "$root/etc/systemd/system/"
check "systemd-analyze verify" env MANPATH="$root/usr/share/man" \
  systemd-analyze verify --root="$root" samdb-serve.service samdb-import.service samdb-import.timer \
  zelvano-node.socket zelvano-node@1.service samdb-serve.socket
for unit in samdb-serve.service samdb-import.service zelvano-node@1.service; do
  systemd-analyze security --offline=yes --root="$root" "$unit" 2>/dev/null |
    sed -n 's/^→ Overall exposure level for \(.*\): \([0-9.]*\) .*/     \1: exposure \2/p'
  check "systemd-analyze security of $unit is 3.0 or lower" \
    systemd-analyze security --offline=yes --root="$root" --threshold=30 "$unit"
done
check "systemd-analyze security of zelvano-node@1.service is 2.0 or lower" \
  systemd-analyze security --offline=yes --root="$root" --threshold=20 zelvano-node@1.service

# The installed programs answer: a database built from the root's samdb and served by the
# service as the HTTP socket unit starts it, a request asked with the root's zelvano.
# systemd-socket-activate does what systemd does with the socket unit: it listens on its
# ListenStream (here on a free port, not 80) and, at the first connection, runs the
# service's ExecStart with the socket passed (LISTEN_FDS).
data=$scratch/data
work=$scratch/work
mkdir -p "$work" "$scratch/samapi"
chmod 700 "$scratch/samapi"
check "samdb build" "$root/usr/bin/samdb" build --records "$source_dir/demo/records.tsv" \
  --counties "$source_dir/demo/counties.tsv" --out "$data" --edition "TEST 2026"
listen=$(sed -n 's/^ListenStream=//p' "$root/etc/systemd/system/samdb-serve.socket")
check "the HTTP socket unit listens on 127.0.0.1:80" test "$listen" = 127.0.0.1:80
start=$(sed -n "s/^ExecStart=\/bin\/sh -c '\(.*\)'\$/\1/p" "$units/samdb-serve.service" | sed 's/\$\$/$/g')
check "the service starts samdb serve through a shell" grep -q '^exec /usr/bin/samdb serve ' <<<"$start"
for _ in $(seq 20); do
  http=127.0.0.1:$((20000 + RANDOM % 30000))
  systemd-socket-activate -l "$http" -E SAMDB_DATA="$data" -E SAMDB_HTTP= -E SAMAPI_DIR="$scratch/samapi" \
    /bin/sh -c "${start/\/usr\/bin\/samdb/$root/usr/bin/samdb}" 2>"$scratch/serve.log" &
  server=$!
  for _ in $(seq 40); do grep -q 'Listening on' "$scratch/serve.log" && break; sleep 0.05; done
  grep -q "Listening on $http" "$scratch/serve.log" && break
  wait "$server" 2>/dev/null || true
done
check "samdb serve answers HTTP on the socket it is passed" \
  bash -c "curl -fsS --retry 20 --retry-connrefused 'http://$http/v1/status' | grep -q 'TEST 2026'"
check "samdb serve says it took the socket systemd passed" grep -q "answering HTTP on $http (the socket systemd passed)" \
  "$scratch/serve.log"
printf '%s/\nNO\nS\n' "$data" >"$work/ZELVANO.CFG"
check "samdb status finds the server" "$root/usr/bin/samdb" status --data "$data"
check "zelvano --check finds the setup sound" bash -c "cd '$work' && SAMAPI_DIR='$scratch/samapi' '$root/usr/bin/zelvano' --check"
check "zelvano --ask answers" bash -c "cd '$work' && SAMAPI_DIR='$scratch/samapi' '$root/usr/bin/zelvano' --ask I | grep -q 'TEST 2026'"
kill "$server"
wait "$server" || true
server=

rm "$root"/etc/systemd/system/zelvano-node*

# The set-up commands of the README and the sysop guide, as written.
if [ "$(id -u)" = 0 ]; then
  # shellcheck source=packaging/guide_test.sh
  . "$source_dir/packaging/guide_test.sh"
else
  echo "skip the README's and the guide's set-up commands: they run as root"
fi

# Installed again over itself (an upgrade), removed, purged.
echo kept >"$root/var/lib/samdb/kept"
check "the package installs over itself" in_root -i "$deb"
check "removing the package" in_root -r zelvano
check "removing removes the programs" test ! -e "$root/usr/bin/samdb"
check "removing keeps /var/lib/samdb" test -e "$root/var/lib/samdb/kept"
check "removing keeps /etc/default/samdb" test -e "$root/etc/default/samdb"
# What the sysop wrote (here by the guide's commands when they ran) stays; the rest goes.
data=$root/var/lib/samdb
sysop_files=(kept)
if [ -e "$data/ZELVANO.REP" ]; then
  sysop_files+=(ZELVANO.REP ZELVANO.TRL local-edits.tsv)
  cp -L "$data/local-edits.tsv" "$scratch/edits"
fi
kept=$(printf '%s\n' "${sysop_files[@]}" | LC_ALL=C sort)
check "purging the package" in_root -P zelvano
cp "$scratch/out" "$scratch/purge.out"
check "purging removes /var/cache/samdb" test ! -e "$root/var/cache/samdb"
check "purging removes /etc/default/samdb" test ! -e "$root/etc/default/samdb"
check "purging keeps the sysop's files and removes samdb's" test "$(LC_ALL=C ls -A "$data")" = "$kept"
check "purging says where it kept them" \
  grep -qF "kept in $data what samdb did not make: $(echo $kept)" "$scratch/purge.out"
if [ -e "$scratch/edits" ]; then
  check "the local edits are kept as a plain file" \
    bash -c "test -f '$data/local-edits.tsv' && test ! -L '$data/local-edits.tsv' && cmp '$scratch/edits' '$data/local-edits.tsv'"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "all checks passed"
