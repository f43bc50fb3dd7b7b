#!/usr/bin/env bash
# The bash completion of querist against data sources of its own: a user
# odbc.ini (ODBCINI) and a system one (ODBCSYSINI), both read by odbcinst.
#
#   tests/e2e/completion-test.sh COMPLETION-FILE
set -euo pipefail

COMPLETION=$1
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
mkdir -p "$DIR/sys" "$DIR/logs/reports"
printf '[alpha_one]\nDriver = x\n[alpha_two]\nDriver = x\n[Beta]\nDriver = x\n' >"$DIR/odbc.ini"
printf '[system_dsn]\nDriver = x\n[alpha_one]\nDriver = x\n' >"$DIR/sys/odbc.ini"
touch "$DIR/sys/odbcinst.ini" "$DIR/logs/today.log"
export ODBCINI=$DIR/odbc.ini ODBCSYSINI=$DIR/sys
# shellcheck source=../../completion/querist.bash
. "$COMPLETION"

failed=0
# check "WORDS..." EXPECTED: completing the last of WORDS (after querist)
# offers EXPECTED, the candidates sorted and joined by blanks (bash sorts
# them for the screen itself).
check() {
  local words expected=$2 got
  read -r -a words <<<"$1"
  [[ $1 == *" " || -z $1 ]] && words+=("")
  COMP_WORDS=(querist "${words[@]}")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _querist || :  # completion runs without errexit, as in an interactive shell
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -s -d ' ')
  if [ "$got" != "$expected" ]; then
    echo "completion-test: 'querist $1' offers '$got', not '$expected'" >&2
    failed=1
  fi
}

check "/DB " "Beta alpha_one alpha_two system_dsn"
check "/DB al" "alpha_one alpha_two"
check "-db b" "Beta"
check "/db sys" "system_dsn"
check "/" "/APPEND /COMMAND /CONNECT /DB /LOG /MULTILINE /PASS /SILENT /STOPONERROR /USER"
check "/us" "/USER"
check "-s" "-silent -stoponerror"
check "/DB beta /a" "/APPEND"
check "/USER x /DB " "Beta alpha_one alpha_two system_dsn"
check "/USER /DB " "Beta alpha_one alpha_two system_dsn"
check "/LOG -multiline /DB al" "alpha_one alpha_two"
check "/LOG --stop-on-error /DB al" "alpha_one alpha_two"
check "/LOG -x /" "/APPEND /COMMAND /CONNECT /DB /LOG /MULTILINE /PASS /SILENT /STOPONERROR /USER"
check "/st" "/STOPONERROR"
check "-m" "-multiline"
check "/USER " ""
check "/COMMAND sel" ""
check "/LOG $DIR/logs/" "$DIR/logs/reports $DIR/logs/today.log"
check "/LOG $DIR/logs/t" "$DIR/logs/today.log"
check "--" "--connect --help --multiline --stop-on-error --version"
check "/DB x --" "--connect --multiline --stop-on-error"
check "/DB x --s" "--stop-on-error"
check "--connect " ""
check "-CONNECT DSN=x /l" "/LOG"
[ "$failed" = 0 ] && echo "completion-test: all cases offer what they should"
exit "$failed"
