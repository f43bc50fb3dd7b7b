#!/usr/bin/env bash
# A first look at QUERIST: installs what is missing, builds the tool (Release,
# build/release), creates a small SQLite database with its data source
# `querist_demo` (build/demo/, made afresh at every run), and runs one report
# against it.
#
#   scripts/demo.sh                     the report of a sample query
#   scripts/demo.sh /DB querist_demo    the interactive prompt (QUIT ends it)
#   scripts/demo.sh ARGS...             querist ARGS... against the demo data source
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build/release
DEMO=$ROOT/build/demo
# shellcheck source=odbc-drivers.sh
. "$ROOT/scripts/odbc-drivers.sh"

DEFAULT_SQL="select c.name, c.city, c.credit_limit, o.id as order_id, o.ordered_at, o.amount, o.shipped from customers c left join orders o on o.customer_id = c.id order by c.id, o.id"

# run_logged LOG CMD...: runs CMD with its output in LOG; shows the log's end on failure.
run_logged() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "demo: failed: $* (whole log: $log)" >&2
    exit 1
  fi
}

# make_database FILE: a fresh demo database with typed columns and a few NULLs.
make_database() {
  rm -f "$1"
  sqlite3 "$1" <<'EOF'
create table customers (
  id integer primary key,
  name varchar(40) not null,
  city varchar(30),
  credit_limit double,
  joined date
);
create table orders (
  id integer primary key,
  customer_id integer not null references customers(id),
  ordered_at timestamp not null,
  amount real,
  shipped date,
  note varchar(80)
);
insert into customers values
  (1, 'Ada Moreau', 'Lyon', 2500.0, '2021-03-14'),
  (2, 'Bram Visser', 'Utrecht', 1200.5, '2022-11-02'),
  (3, 'Chiara Conti', NULL, NULL, '2023-06-30'),
  (4, 'Dev Patel', 'Leeds', 800.0, NULL);
insert into orders values
  (101, 1, '2024-01-05 09:15:00', 149.90, '2024-01-07', 'two boxes'),
  (102, 1, '2024-02-11 17:42:30', 35.00, NULL, NULL),
  (103, 2, '2024-02-12 08:03:10', 980.25, '2024-02-15', 'express'),
  (104, 4, '2024-03-01 12:00:00', NULL, NULL, 'price on request');
EOF
}

# write_odbc_ini FILE DB: the data source querist_demo for the database DB.
write_odbc_ini() {
  local drv
  drv=$(odbc_driver sqlite) || { echo "demo: the SQLite ODBC driver is not installed" >&2; exit 1; }
  printf '[querist_demo]\nDriver=%s\nDatabase=%s\nStepAPI=1\n' "$drv" "$2" >"$1"
}

bash "$ROOT/scripts/install-deps.sh"
mkdir -p "$DEMO"
echo "demo: building querist (log: $DEMO/build.log)"
run_logged "$DEMO/configure.log" cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQUERIST_TESTS=OFF
run_logged "$DEMO/build.log" cmake --build "$BUILD" --target querist -j "$(nproc)"
make_database "$DEMO/demo.db"
write_odbc_ini "$DEMO/odbc.ini" "$DEMO/demo.db"
echo "demo: data source querist_demo in $DEMO/odbc.ini"

if [ $# -eq 0 ]; then
  echo "demo: querist /DB querist_demo /COMMAND \"$DEFAULT_SQL\""
  set -- /DB querist_demo /COMMAND "$DEFAULT_SQL"
fi
export ODBCINI=$DEMO/odbc.ini
exec -a querist "$BUILD/querist" "$@"
