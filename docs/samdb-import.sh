#!/bin/sh
# Nightly import. When a new FCC weekly dump has arrived (or the data folder has no import
# yet), a full import: the weekly dump, then the daily files newer than it, in order, with
# the Canadian list and the counties. Otherwise the daily files that arrived since the last
# run are applied to the data folder with --update. The running samdb serve is told to
# reopen either way. Run it from cron or a systemd timer after the new files have been
# downloaded into $SRC.
#
#   SRC: l_amat.zip, l_am_sun.zip ... l_am_sat.zip, amateur_delim.zip,
#        tab20_zcta520_county20_natl.txt
set -eu
SRC=${SRC:-/var/lib/samdb-src}
DATA=${DATA:-/var/lib/samdb}
STAMP="$DATA/.last-import"   # touched after each successful run

# Files of $SRC matching $1 newer than the file $2, oldest first.
newer() {
  find "$SRC" -maxdepth 1 -name "$1" -newer "$2" -printf '%T@ %p\n' | sort -n | cut -d' ' -f2-
}

if [ ! -e "$STAMP" ] || [ ! -e "$DATA/uls-licences.bin" ] || [ "$SRC/l_amat.zip" -nt "$STAMP" ]; then
  dailies=$(newer 'l_am_*.zip' "$SRC/l_amat.zip")
  # shellcheck disable=SC2086
  samdb import-uls "$SRC/l_amat.zip" $dailies \
    --canada "$SRC/amateur_delim.zip" \
    --counties "$SRC/tab20_zcta520_county20_natl.txt" \
    --out "$DATA" --reload
else
  dailies=$(newer 'l_am_*.zip' "$STAMP")
  if [ -n "$dailies" ]; then
    # shellcheck disable=SC2086
    samdb import-uls --update $dailies --out "$DATA" --reload
  fi
fi
touch "$STAMP"
