#!/usr/bin/env bash
# The bash completion of querist against data sources of its own: a user
# odbc.ini (ODBCINI) and a system one (ODBCSYSINI), both read by odbcinst.
# Its function is called with the words set as bash sets them, and a few
# lines are typed with Tab into an interactive bash at a pseudo-terminal.
#
#   tests/e2e/completion-test.sh COMPLETION-FILE
set -euo pipefail

COMPLETION=$(realpath "$1")
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
mkdir -p "$DIR/sys" "$DIR/logs/reports"
printf '[alpha_one]\nDriver = x\n[alpha_two]\nDriver = x\n[Beta]\nDriver = x\n' >"$DIR/odbc.ini"
printf '[system_dsn]\nDriver = x\n[alpha_one]\nDriver = x\n' >"$DIR/sys/odbc.ini"
touch "$DIR/sys/odbcinst.ini"
echo "the rows of today" >"$DIR/logs/today.log"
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
check "/" "/APPEND /COMMAND /CONNECT /DB /LOG /MAXVALUE /MULTILINE /PASS /SILENT /STOPONERROR /USER"
check "/us" "/USER"
check "-s" "-silent -stoponerror"
check "/DB beta /a" "/APPEND"
check "/USER x /DB " "Beta alpha_one alpha_two system_dsn"
check "/USER /DB " "Beta alpha_one alpha_two system_dsn"
check "/LOG -multiline /DB al" "alpha_one alpha_two"
check "/LOG --stop-on-error /DB al" "alpha_one alpha_two"
check "/LOG -x /" "/APPEND /COMMAND /CONNECT /DB /LOG /MAXVALUE /MULTILINE /PASS /SILENT /STOPONERROR /USER"
check "/st" "/STOPONERROR"
check "-m" "-maxvalue -multiline"
check "/USER " ""
check "/COMMAND sel" ""
check "/LOG $DIR/logs/" "$DIR/logs/reports $DIR/logs/today.log"
check "/LOG $DIR/logs/t" "$DIR/logs/today.log"
check "--" "--connect --help --max-value --multiline --stop-on-error --version"
check "/DB x --" "--connect --max-value --multiline --stop-on-error"
check "/MAXVALUE " ""
check "--max-value 0 /l" "/LOG"
check "/DB x --s" "--stop-on-error"
check "--connect " ""
check "-CONNECT DSN=x /l" "/LOG"

# typed LINE EXPECTED: an interactive bash at a pseudo-terminal, with the
# completion loaded and querist a function that prints its arguments and the
# standard input it was given, reads LINE (Tab included) in the logs
# directory and runs it; what the terminal shows must hold the line EXPECTED
# (the shell's own exit status does not count). This is where the
# completion's options to complete take effect, as for a user.
typed() {
  local shown
  printf '%s\n' ". '$COMPLETION'" "PS1='$ '" \
    "querist() { printf 'querist got: %s\\n' \"\$*\"; [ -t 0 ] || cat; }" >"$DIR/rc"
  echo "set enable-bracketed-paste off" >"$DIR/inputrc"
  shown=$(printf '%s\nexit\n' "$1" | (cd "$DIR/logs" && INPUTRC=$DIR/inputrc \
    timeout 30 script -q -e -c "bash --rcfile '$DIR/rc' --noprofile -i" /dev/null) | tr -d '\r') || :
  if ! grep -q -x -F "$2" <<<"$shown"; then
    echo "completion-test: typing '$1' at a terminal did not show '$2':" >&2
    echo "$shown" >&2
    failed=1
  fi
}

typed "querist /DB alpha_t"$'\t' "querist got: /DB alpha_two"
# A redirection's file is completed by bash as a file name.
typed "querist /DB x < tod"$'\t' "the rows of today"

[ "$failed" = 0 ] && echo "completion-test: all cases offer what they should"
exit "$failed"
