#!/usr/bin/env bash
# Creates a benchmark table on one engine.
#
#   bench/gen-data.sh [-w COLUMNS | -l BYTES] ENGINE N [TABLE]
#
#   ENGINE      sqlite, pg or my; TABLE: bench_rows
#   -w COLUMNS  a wide table: COLUMNS columns c1, c2, ... cycling through the
#               six columns' types and values below
#   -l BYTES    long values: an integer id and a text v of BYTES bytes
#               (the row number, a blank and x's)
#
# Reads the variables of the test servers' env file (scripts/test-servers.sh
# start DIR; then `source DIR/env`): the SQLite database is the file of the
# querist_sqlite data source, PostgreSQL and MariaDB are reached through their
# admin clients. An existing table of that name is replaced.
#
# Six columns: integer, bigint, varchar(20), double, timestamp, and a
# varchar(60) that is NULL in every tenth row. The rows come from one set-based
# statement (a recursive CTE, generate_series, the sequence engine), so that a
# million rows take seconds.
set -euo pipefail

usage() {
  echo "usage: $0 [-w COLUMNS | -l BYTES] sqlite|pg|my N [TABLE]" >&2
  exit 2
}

WIDE=0
LONG=0
case ${1:-} in
  -w) [ $# -ge 2 ] || usage; WIDE=$2; shift 2 ;;
  -l) [ $# -ge 2 ] || usage; LONG=$2; shift 2 ;;
esac
case $WIDE$LONG in '' | *[!0-9]*) usage ;; esac
[ $# -ge 2 ] && [ $# -le 3 ] || usage
ENGINE=$1
ROWS=$2
TABLE=${3:-bench_rows}
case $ROWS in '' | *[!0-9]*) usage ;; esac
case $TABLE in '' | *[!A-Za-z0-9_]*) usage ;; esac

# The six columns: their names, then per engine their types and the values of row i.
NAMES=(id big name amount stamp note)
NOTE="'note ' || i || ' of the benchmark rows, some text'"
SQLITE_TYPES=(integer bigint 'varchar(20)' double timestamp 'varchar(60)')
SQLITE_VALUES=(i 'i * 1000003' "'name-' || i" 'i * 1.25 / 7'
  "datetime(1700000000 + i * 37, 'unixepoch')" "CASE WHEN i % 10 = 0 THEN NULL ELSE $NOTE END")
PG_TYPES=(integer bigint 'varchar(20)' 'double precision' timestamp 'varchar(60)')
PG_VALUES=(i 'i::bigint * 1000003' "'name-' || i" 'i * 1.25 / 7'
  "timestamp '2023-11-14 22:13:20' + i * interval '37 seconds'"
  "CASE WHEN i % 10 = 0 THEN NULL ELSE $NOTE END")
MY_TYPES=(integer bigint 'varchar(20)' double 'timestamp NULL' 'varchar(60)')
MY_VALUES=(i 'i * 1000003' "CONCAT('name-', i)" 'i * 1.25 / 7' 'FROM_UNIXTIME(1700000000 + i * 37)'
  "CASE WHEN i % 10 = 0 THEN NULL ELSE CONCAT('note ', i, ' of the benchmark rows, some text') END")

# columns TYPES VALUES LONGTYPE LONGVALUE: sets COLUMNS (the column
# definitions) and SELECT (the values of row i) of the table, from the names
# of the engine's arrays of types and values and, for -l, the type of a long
# text and its value in row i.
columns() {
  local -n types=$1 values=$2
  local k n=${#NAMES[@]} name
  if [ "$LONG" -gt 0 ]; then
    COLUMNS="id integer, v $3" SELECT="i, $4"
    return 0
  fi
  COLUMNS="" SELECT=""
  [ "$WIDE" -eq 0 ] || n=$WIDE
  for ((k = 0; k < n; k++)); do
    name=${NAMES[k]:-}
    [ "$WIDE" -eq 0 ] || name=c$((k + 1))
    COLUMNS+="${COLUMNS:+, }$name ${types[k % 6]}"
    SELECT+="${SELECT:+, }${values[k % 6]}"
  done
}

# sqlite_file: prints the database file of the querist_sqlite data source.
sqlite_file() {
  [ -n "${ODBCINI:-}" ] || { echo "$0: ODBCINI not set; source the servers' env file" >&2; return 1; }
  awk -F= '/^\[/ { in_dsn = ($0 == "[querist_sqlite]") }
           in_dsn && $1 == "Database" { print $2; exit }' "$ODBCINI"
}

gen_sqlite() {
  local db
  db=$(sqlite_file)
  [ -n "$db" ] || { echo "$0: no querist_sqlite data source in $ODBCINI" >&2; return 1; }
  columns SQLITE_TYPES SQLITE_VALUES text \
    "substr(i || ' ' || replace(hex(zeroblob($LONG / 2 + 4)), '0', 'x'), 1, $LONG)"
  sqlite3 "$db" <<EOF
DROP TABLE IF EXISTS $TABLE;
CREATE TABLE $TABLE ($COLUMNS);
BEGIN;
WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < $ROWS)
INSERT INTO $TABLE SELECT $SELECT FROM s;
COMMIT;
EOF
}

gen_pg() {
  [ -n "${QUERIST_PG_ADMIN:-}" ] || { echo "$0: QUERIST_PG_ADMIN not set" >&2; return 1; }
  columns PG_TYPES PG_VALUES text "left(i || ' ' || repeat('x', $LONG), $LONG)"
  $QUERIST_PG_ADMIN -v ON_ERROR_STOP=1 <<EOF
DROP TABLE IF EXISTS $TABLE;
CREATE TABLE $TABLE ($COLUMNS);
INSERT INTO $TABLE SELECT $SELECT FROM generate_series(1, $ROWS) AS s(i);
ALTER TABLE $TABLE OWNER TO ${QUERIST_TEST_USER:-querist};
ANALYZE $TABLE;
EOF
}

gen_my() {
  [ -n "${QUERIST_MY_ADMIN:-}" ] || { echo "$0: QUERIST_MY_ADMIN not set" >&2; return 1; }
  local options=""
  # InnoDB refuses rows that may take more than about 8 KB: wide tables are MyISAM.
  [ "$WIDE" -eq 0 ] || options=" ENGINE=MyISAM"
  columns MY_TYPES MY_VALUES longtext "LEFT(CONCAT(i, ' ', REPEAT('x', $LONG)), $LONG)"
  $QUERIST_MY_ADMIN <<EOF
DROP TABLE IF EXISTS $TABLE;
CREATE TABLE $TABLE ($COLUMNS)$options;
INSERT INTO $TABLE SELECT $SELECT FROM (SELECT seq AS i FROM seq_1_to_$ROWS) AS s;
EOF
}

[ "$ROWS" -ge 1 ] || usage
case $ENGINE in
  sqlite) gen_sqlite ;;
  pg) gen_pg ;;
  my) gen_my ;;
  *) usage ;;
esac
