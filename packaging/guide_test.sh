# The set-up commands of the README's Quick tour and of docs/sysop-guide.md, run as written
# on the package installed in the scratch root. Sourced by package_test.sh, which gives
# root, scratch, deb, source_dir and check; it needs to run as root.
#
# Each block of commands that a line "<!-- set-up: USER -->" stands before runs as USER
# (root, or bbs: the BBS's user), in the order of the documents, the README's first; each
# user's shell keeps its folder and exported variables from one block to the next, as a
# terminal does. As the maintainer scripts under DPKG_ROOT do, the commands take the
# absolute paths they name below the root (/var/lib/samdb is $root/var/lib/samdb), and
# user names are those of the root's user database (through nss_wrapper). What a block
# needs of a running system is played by the stand-ins of packaging/stand-ins: systemctl
# runs the root's units, curl hands out the files of a made-up publication of the licence
# files, and make and apt stand for the package already built and installed.

guide=$scratch/guide
mkdir -p "$guide/bin" "$guide/published" "$guide/state" "$guide/units" "$guide/blocks" "$guide/zips"
cp "$source_dir"/packaging/stand-ins/* "$guide/bin/"
chmod 755 "$scratch" "$guide" "$guide/bin" "$guide/blocks"

# The BBS's user and group, in the root's user database, with an id free on the host too.
bbs_id=2000
while getent passwd "$bbs_id" >/dev/null || getent group "$bbs_id" >/dev/null ||
  grep -q "^[^:]*:x:$bbs_id:" "$root/etc/passwd" "$root/etc/group"; do bbs_id=$((bbs_id + 1)); done
echo "bbs:x:$bbs_id:$bbs_id:BBS:/nonexistent:/bin/sh" >>"$root/etc/passwd"
echo "bbs:x:$bbs_id:" >>"$root/etc/group"
# The names the commands see: the root's users before the host's (root among them).
for db in passwd group; do
  { cat "$root/etc/$db"; getent "$db" | grep -v -f <(cut -d: -f1 "$root/etc/$db" | sed 's/.*/^&:/'); } >"$guide/$db"
done
id_of() { awk -F: -v name="$2" '$1 == name { print $3; exit }' "$guide/$1"; }

export GUIDE_ROOT=$root GUIDE_BIN=$guide/bin GUIDE_UNITS=$guide/units GUIDE_PUBLISHED=$guide/published
export GUIDE_DEB=$deb NSS_WRAPPER_PASSWD=$guide/passwd NSS_WRAPPER_GROUP=$guide/group
# Absolute paths of the system below the root, in commands, units and settings; the
# units' systemctl is the stand-in.
export GUIDE_TO_ROOT="s#(^|[[:space:]=\"'(+-])/(var|etc|usr|run|bbs|lib)/#\\1$root/\\2/#g
s#(^|[[:space:]=\"'(+-])/bin/systemctl([[:space:]]|\$)#\\1$guide/bin/systemctl\\2#g"

# A made-up publication: the weekly dump, the seven daily files, the Canadian list, the
# county file and the Gazetteer, as small as a set-up needs, with the calls the documents
# ask for.
publish() {
  local dir=$guide/zips
  # uls TYPE WIDTH POS=VALUE@...: one licence-file line
  uls() {
    awk -v type="$1" -v width="$2" -v spec="$3" 'BEGIN {
      n = split(spec, kv, "@")
      for (i = 1; i <= n; i++) { p = index(kv[i], "="); f[substr(kv[i], 1, p - 1)] = substr(kv[i], p + 1) }
      line = type; for (i = 2; i <= width; i++) line = line "|" f[i]; printf "%s\r\n", line }'
  }
  # licence USI CALL CLASS LAST FIRST STREET CITY STATE ZIP: its HD, EN and AM lines
  licence() {
    uls HD 59 "2=$1@5=$2@6=A@7=HA@8=01/02/2020@9=01/02/2030" >>"$dir/HD.dat"
    uls EN 30 "2=$1@5=$2@6=L@8=$4, $5@9=$5@11=$4@16=$6@17=$7@18=$8@19=$9@24=I" >>"$dir/EN.dat"
    uls AM 18 "2=$1@5=$2@6=$3" >>"$dir/AM.dat"
  }
  # zipped NAME DATE: the lines so far as the zip NAME, with a counts member made on DATE
  zipped() {
    printf 'File Creation Date: %s\r\n' "$2" >"$dir/counts"
    (cd "$dir" && cmake -E tar cf "$guide/published/$1" --format=zip HD.dat EN.dat AM.dat counts)
    rm -f "$dir"/*.dat "$dir/counts"
  }
  licence 1001 W1AW E MAXIM HIRAM "225 MAIN ST" NEWINGTON CT 06111
  licence 1002 N0CALL E DOE JANE "1 OAK ST" "COLORADO SPRINGS" CO 80901
  licence 1003 K1ABC G SMITH JOHN "4 PINE ST" SPRINGFIELD MA 01101
  zipped l_amat.zip "Sun Jun 14 12:03:45 EDT 2026"
  local day date=15
  for day in mon tue wed thu fri sat sun; do
    licence 1004 N2DAY T ROE "${day^^}" "2 ELM ST" ALBANY NY 12201
    zipped "l_am_$day.zip" "$(date -d "2026-06-$date" '+%a %b %d 12:00:00 EDT %Y')"
    date=$((date + 1))
  done
  printf '%s\r\n' "callsign;first_name;surname;address_line;city;prov_cd;postal_code;qual_a;qual_b;qual_c;qual_d;qual_e;club_name;club_name_2;club_address;club_city;club_prov_cd;club_postal_code" \
    "VE3XYZ;MARIE;TREMBLAY;1 RUE PRINCIPALE;OTTAWA;ON;K1A0B1;A;;;D;;;;;;;" >"$dir/amateur_delim.txt"
  (cd "$dir" && cmake -E tar cf "$guide/published/amateur_delim.zip" --format=zip amateur_delim.txt)
  { printf '\xef\xbb\xbfGEOID_ZCTA5_20|NAMELSAD_COUNTY_20|AREALAND_PART\r\n'
    printf '%s\r\n' "06111|Hartford County|1000" "80901|El Paso County|1000" \
      "01101|Hampden County|1000" "12201|Albany County|1000"; } >"$guide/published/tab20_zcta520_county20_natl.txt"
  printf 'GEOID\tALAND\tAWATER\tALAND_SQMI\tAWATER_SQMI\tINTPTLAT\tINTPTLONG  \n' >"$dir/2020_Gaz_zcta_national.txt"
  printf '%s\t1\t0\t0\t0\t%s\t%16s\n' 06111 41.687155 -72.730232 80901 38.833880 -104.821363 \
    01101 42.101483 -72.589811 12201 42.652580 -73.756230 >>"$dir/2020_Gaz_zcta_national.txt"
  (cd "$dir" && cmake -E tar cf "$guide/published/2020_Gaz_zcta_national.zip" --format=zip 2020_Gaz_zcta_national.txt)
}

# run_block USER FILE: the block's commands in USER's shell; FILE.out gets what they print.
run_block() {
  local user=$1 block=$2 state=$guide/state/$1
  [ -e "$state.dir" ] || { [ "$user" = root ] && echo "$source_dir" || echo /; } >"$state.dir"
  [ -e "$state.env" ] || : >"$state.env"
  chown "$(id_of passwd "$user")" "$state.dir" "$state.env"
  {
    echo ". '$state.env'; cd \"\$(cat '$state.dir')\"; set -ex"
    sed -E "$GUIDE_TO_ROOT" "$block"
    echo "{ set +x; } 2>/dev/null; pwd >'$state.dir'; export -p >'$state.env'"
  } >"$block.sh"
  chmod 644 "$block.sh"
  local as=()
  [ "$user" = root ] || as=(runuser -u "$user" --)
  env PATH="$guide/bin:$root/usr/bin:$PATH" LD_PRELOAD=libnss_wrapper.so "${as[@]}" \
    bash "$block.sh" 2>&1 | tee "$block.out"
  return "${PIPESTATUS[0]}"
}

# The marked blocks of a document, each as a file of its own (NAME-N, its user in
# NAME-N.user), listed in their order in NAME.list.
extract() {
  awk -v out="$guide/blocks/$(basename "$1" .md)" '
    /^<!-- set-up: [a-z]+ -->$/ { user = $3; next }
    user != "" && /^```sh$/ { file = out "-" ++n; print user > (file ".user"); print file > (out ".list")
                              inside = 1; next }
    inside && /^```$/ { inside = 0; user = ""; next }
    inside { print > file; next }
    { user = "" }' "$1"
}

publish
for doc in "$source_dir/README.md" "$source_dir/docs/sysop-guide.md"; do
  extract "$doc"
  while read -r block; do
    check "$(basename "$doc") set-up block ${block##*-}, as $(cat "$block.user"): $(head -1 "$block")" \
      run_block "$(cat "$block.user")" "$block"
  done <"$guide/blocks/$(basename "$doc" .md).list"
done
check "the README and the guide have their set-up blocks" test "$(cat "$guide"/blocks/*.list | wc -l)" -ge 10
check "the tour's zelvano --ask W1AW answers from the imported licences" \
  grep -q '^Call *= W1AW' "$guide/blocks/README-2.out"
check "the set-up leaves nothing of root's in samdb's folders" \
  bash -c "! find '$root/var/lib/samdb' '$root/var/cache/samdb' -user 0 | grep ."
check "the information file and the trailer belong to samdb and to the BBS's group, who may write them" \
  test "$(stat -c '%u %g %a' "$root/var/lib/samdb/ZELVANO.REP" "$root/var/lib/samdb/ZELVANO.TRL" | sort -u)" \
  = "$(id_of passwd samdb) $bbs_id 664"
"$guide/bin/systemctl" stop samdb-serve
