#!/bin/sh
# Nightly import: the latest FCC weekly dump, then the daily files since it, in order,
# with the Canadian list and the counties, into the live data folder; the running
# samdb serve is told to reopen the new build. Run it from cron or a systemd timer after
# the new files have been downloaded into $SRC.
#
#   SRC: l_amat.zip, l_am_sun.zip ... l_am_sat.zip, amateur_delim.zip,
#        tab20_zcta520_county20_natl.txt
set -eu
SRC=${SRC:-/var/lib/samdb-src}
DATA=${DATA:-/var/lib/samdb}

# Daily files newer than the weekly dump, oldest first.
dailies=$(find "$SRC" -maxdepth 1 -name 'l_am_*.zip' -newer "$SRC/l_amat.zip" -printf '%T@ %p\n' |
          sort -n | cut -d' ' -f2-)

# shellcheck disable=SC2086
exec samdb import-uls "$SRC/l_amat.zip" $dailies \
  --canada "$SRC/amateur_delim.zip" \
  --counties "$SRC/tab20_zcta520_county20_natl.txt" \
  --out "$DATA" --reload
