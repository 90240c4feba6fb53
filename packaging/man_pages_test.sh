#!/bin/bash
# The man pages and the --help texts name the same commands and options:
#   man_pages_test.sh ZELVANO SAMDB MANDIR
# zelvano.1 names in OPTIONS every option `zelvano --help` shows and no other; samdb.1
# has a section "samdb COMMAND" for each command samdb's help lists (and its commands',
# down to the last level), naming the options that command's --help shows, and no other
# command or option. Their title lines name the version of the programs.
set -euo pipefail
zelvano=$1 samdb=$2 mandir=$3
failed=0

# Options (--name) in text on standard input, sorted, one a line.
options() { grep -o -- '--[a-z][a-z-]*' | sort -u; }
# The text of man-page section .SS "$2" (or .SH $2 with $3 = SH) of $1, roff escapes undone.
section() {
  local kind=${3:-SS}
  awk -v want="$2" -v kind=".$kind" '
    $1 == ".SH" || $1 == ".SS" { name = $0; sub(/^\.S[HS] +/, "", name); gsub(/"/, "", name);
                                 on = ($1 == kind && name == want); next }
    on' "$1" | sed 's/\\-/-/g'
}
compare() {  # what, from --help, from the man page
  if [ "$2" != "$3" ]; then
    echo "$1: the help and the man page differ:"
    diff <(echo "$2") <(echo "$3") | grep '^[<>]' | sed 's/^</  only in the help:/; s/^>/  only in the man page:/' || true
    failed=1
  fi
}

# The title lines name the programs' version.
version=$("$samdb" --version | awk '{ print $2 }')
for page in zelvano samdb; do
  compare "$page.1 version" "$page $version" "$(sed -n "s/^\.TH .* \"\($page [0-9.]*\)\" .*/\1/p" "$mandir/$page.1")"
done

compare "zelvano" "$("$zelvano" --help | options)" "$(section "$mandir/zelvano.1" OPTIONS SH | options)"

# The commands below the help text on standard input.
commands() { sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }'; }
# The options of a command's own help (not those of the commands it lists).
own_options() { sed '/^Subcommands:/,$d' | grep -E '^ +(-[a-z],)?--' | options; }

compare "samdb" "$("$samdb" --help | own_options)" "$(section "$mandir/samdb.1" OPTIONS SH | options)"
listed=()
walk() {  # the command path as words
  local help
  help=$("$samdb" "$@" --help)
  listed+=("samdb $*")
  # --help and --version are on every command; the OPTIONS section names them once.
  compare "samdb $*" "$(echo "$help" | own_options | grep -v -x -e --help -e --version || true)" \
    "$(section "$mandir/samdb.1" "samdb $*" | options)"
  local sub
  for sub in $(echo "$help" | commands); do walk "$@" "$sub"; done
}
for command in $("$samdb" --help | commands); do walk "$command"; done
man_sections=$(grep '^\.SS' "$mandir/samdb.1" | sed 's/^\.SS *//; s/"//g' | sort)
compare "samdb commands" "$(printf '%s\n' "${listed[@]}" | sort)" "$man_sections"
exit $failed
