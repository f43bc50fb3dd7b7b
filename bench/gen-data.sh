#!/usr/bin/env bash
# Creates the benchmark table with N rows on one engine.
#
#   bench/gen-data.sh ENGINE N [TABLE]     ENGINE: sqlite, pg or my; TABLE: bench_rows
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
  echo "usage: $0 sqlite|pg|my N [TABLE]" >&2
  exit 2
}

[ $# -ge 2 ] && [ $# -le 3 ] || usage
ENGINE=$1
ROWS=$2
TABLE=${3:-bench_rows}
case $ROWS in '' | *[!0-9]*) usage ;; esac
case $TABLE in '' | *[!A-Za-z0-9_]*) usage ;; esac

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
  sqlite3 "$db" <<EOF
DROP TABLE IF EXISTS $TABLE;
CREATE TABLE $TABLE (id integer, big bigint, name varchar(20), amount double,
  stamp timestamp, note varchar(60));
BEGIN;
WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < $ROWS)
INSERT INTO $TABLE
SELECT i, i * 1000003, 'name-' || i, i * 1.25 / 7,
  datetime(1700000000 + i * 37, 'unixepoch'),
  CASE WHEN i % 10 = 0 THEN NULL ELSE 'note ' || i || ' of the benchmark rows, some text' END
FROM s;
COMMIT;
EOF
}

gen_pg() {
  [ -n "${QUERIST_PG_ADMIN:-}" ] || { echo "$0: QUERIST_PG_ADMIN not set" >&2; return 1; }
  $QUERIST_PG_ADMIN -v ON_ERROR_STOP=1 <<EOF
DROP TABLE IF EXISTS $TABLE;
CREATE TABLE $TABLE (id integer, big bigint, name varchar(20), amount double precision,
  stamp timestamp, note varchar(60));
INSERT INTO $TABLE
SELECT i, i::bigint * 1000003, 'name-' || i, i * 1.25 / 7,
  timestamp '2023-11-14 22:13:20' + i * interval '37 seconds',
  CASE WHEN i % 10 = 0 THEN NULL ELSE 'note ' || i || ' of the benchmark rows, some text' END
FROM generate_series(1, $ROWS) AS s(i);
ALTER TABLE $TABLE OWNER TO ${QUERIST_TEST_USER:-querist};
ANALYZE $TABLE;
EOF
}

gen_my() {
  [ -n "${QUERIST_MY_ADMIN:-}" ] || { echo "$0: QUERIST_MY_ADMIN not set" >&2; return 1; }
  $QUERIST_MY_ADMIN <<EOF
DROP TABLE IF EXISTS $TABLE;
CREATE TABLE $TABLE (id integer, big bigint, name varchar(20), amount double,
  stamp timestamp NULL, note varchar(60));
INSERT INTO $TABLE
SELECT seq, seq * 1000003, CONCAT('name-', seq), seq * 1.25 / 7,
  FROM_UNIXTIME(1700000000 + seq * 37),
  CASE WHEN seq % 10 = 0 THEN NULL ELSE CONCAT('note ', seq, ' of the benchmark rows, some text') END
FROM seq_1_to_$ROWS;
EOF
}

[ "$ROWS" -ge 1 ] || usage
case $ENGINE in
  sqlite) gen_sqlite ;;
  pg) gen_pg ;;
  my) gen_my ;;
  *) usage ;;
esac
