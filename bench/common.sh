# Sourced by run.sh and instructions.sh: the build, the servers and the tables
# of the benchmark.
#
# Settings (environment):
#   BENCH_BUILD   build directory of the Release build with the floor program
#                 (default: build/bench in the source tree)
#   BENCH_DATA    directory of the test servers and their data sources
#                 (default: build/bench-data in the source tree)
#   BENCH_ENGINES engines to measure (default: "sqlite pg my")

BENCH_SOURCE=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_BUILD=${BENCH_BUILD:-$BENCH_SOURCE/build/bench}
BENCH_DATA=${BENCH_DATA:-$BENCH_SOURCE/build/bench-data}
BENCH_ENGINES=${BENCH_ENGINES:-sqlite pg my}
BENCH_STARTED=0

bench_say() { echo "bench: $*" >&2; }

# bench_build: configures and builds the tool and the floor, limit and cheap
# programs in Release; sets QUERIST, FLOOR, LIMIT and CHEAP to their paths.
bench_build() {
  mkdir -p "$BENCH_BUILD"
  cmake -S "$BENCH_SOURCE" -B "$BENCH_BUILD" -DCMAKE_BUILD_TYPE=Release \
    -DQUERIST_BENCH=ON -DQUERIST_TESTS=OFF >"$BENCH_BUILD.cmake.log" 2>&1 ||
    { bench_say "cmake failed; see $BENCH_BUILD.cmake.log"; return 1; }
  cmake --build "$BENCH_BUILD" --target querist querist_floor querist_limit querist_cheap -j4 >>"$BENCH_BUILD.cmake.log" 2>&1 ||
    { bench_say "build failed; see $BENCH_BUILD.cmake.log"; return 1; }
  QUERIST=$BENCH_BUILD/querist
  FLOOR=$BENCH_BUILD/bench/floor
  LIMIT=$BENCH_BUILD/bench/limit
  CHEAP=$BENCH_BUILD/bench/cheap
}

# bench_servers_up: 0 when BENCH_DATA/env exists and both servers it names answer.
bench_servers_up() {
  [ -f "$BENCH_DATA/env" ] || return 1
  # shellcheck disable=SC1091
  . "$BENCH_DATA/env"
  [ -n "${QUERIST_PG_ADMIN:-}" ] && [ -n "${QUERIST_MY_ADMIN:-}" ] || return 1
  $QUERIST_PG_ADMIN -c 'select 1' >/dev/null 2>&1 && $QUERIST_MY_ADMIN -e 'select 1' >/dev/null 2>&1
}

# bench_servers: reuses the servers of BENCH_DATA when they run, else starts
# them (and stops them again at exit). Leaves BENCH_DATA/env sourced.
bench_servers() {
  if ! bench_servers_up; then
    "$BENCH_SOURCE/scripts/test-servers.sh" start "$BENCH_DATA" >&2 || return 1
    BENCH_STARTED=1
    trap '"$BENCH_SOURCE/scripts/test-servers.sh" stop "$BENCH_DATA" >&2' EXIT
    # shellcheck disable=SC1091
    . "$BENCH_DATA/env"
  fi
}

# bench_dsn ENGINE: prints the data source name of ENGINE.
bench_dsn() {
  case $1 in
    sqlite) echo "$QUERIST_SQLITE_DSN" ;;
    pg) echo "${QUERIST_PG_DSN:?PostgreSQL is not running}" ;;
    my) echo "${QUERIST_MY_DSN:?MariaDB is not running}" ;;
  esac
}

# bench_count ENGINE TABLE: prints the rows of TABLE, or nothing when it is missing.
bench_count() {
  case $1 in
    sqlite) sqlite3 "$(bench_sqlite_db)" "select count(*) from $2" 2>/dev/null ;;
    pg) $QUERIST_PG_ADMIN -t -A -c "select count(*) from $2" 2>/dev/null ;;
    my) $QUERIST_MY_ADMIN -N -B -e "select count(*) from $2" 2>/dev/null ;;
  esac
}

# bench_make ENGINE TABLE ROWS [OPTION VALUE]: makes sure TABLE holds ROWS
# rows (generating it with gen-data.sh and its shape option when not) and
# prints its name.
bench_make() {
  local engine=$1 table=$2 rows=$3
  shift 3
  if [ "$(bench_count "$engine" "$table" || true)" != "$rows" ]; then
    bench_say "generating $table on $engine"
    "$BENCH_SOURCE/bench/gen-data.sh" "$@" "$engine" "$rows" "$table" >/dev/null 2>&1 ||
      { bench_say "gen-data.sh $* $engine $rows failed"; return 1; }
  fi
  echo "$table"
}

# bench_table ENGINE ROWS: bench_rows_ROWS, the six columns in ROWS rows.
bench_table() { bench_make "$1" "bench_rows_$2" "$2"; }

# bench_wide ENGINE ROWS: bench_wide_ROWS, 200 columns in ROWS rows.
bench_wide() { bench_make "$1" "bench_wide_$2" "$2" -w 200; }

# bench_long ENGINE BYTES: bench_long_BYTES, 1,000 rows of an id and a text of BYTES bytes.
bench_long() { bench_make "$1" "bench_long_$2" 1000 -l "$2"; }

# bench_sqlite_db: prints the database file of the querist_sqlite data source.
bench_sqlite_db() {
  awk -F= '/^\[/ { s = ($0 == "[querist_sqlite]") } s && $1 == "Database" { print $2; exit }' "$ODBCINI"
}

# bench_same_report A B: 0 when the two reports are the same byte for byte
# apart from the figure of the timing line.
bench_same_report() {
  cmp -s <(sed 's/^:CMD PROCESSED IN [0-9.]* SECS:$/:CMD PROCESSED:/' "$1") \
    <(sed 's/^:CMD PROCESSED IN [0-9.]* SECS:$/:CMD PROCESSED:/' "$2")
}

# bench_script BYTES LINES: makes sure BENCH_DATA/scripts holds a script of
# LINES commands of BYTES bytes each (newline included), every one
# `select 1 as v /* xx...x */;`, and prints its path.
bench_script() {
  local file=$BENCH_DATA/scripts/script-$1-$2.sql
  mkdir -p "$BENCH_DATA/scripts"
  if [ ! -f "$file" ]; then
    awk -v bytes="$1" -v lines="$2" 'BEGIN {
      head = "select 1 as v /* "; tail = " */;"; pad = bytes - 1 - length(head) - length(tail)
      if (pad < 0) exit 1
      line = head; for (i = 0; i < pad; i++) line = line "x"; line = line tail
      for (i = 0; i < lines; i++) print line }' >"$file.tmp" && mv "$file.tmp" "$file"
  fi
  echo "$file"
}

# bench_native ENGINE: prints the name of ENGINE's own command-line client.
bench_native() {
  case $1 in sqlite) echo sqlite3 ;; pg) echo psql ;; my) echo mariadb ;; esac
}

# bench_psql: prints the path of the psql program itself (the one of the
# servers' admin command), not of a wrapper script that starts it.
bench_psql() {
  local word
  for word in $QUERIST_PG_ADMIN; do
    case $word in */psql) echo "$word"; return 0 ;; esac
  done
  command -v psql
}

# bench_cheap_types ENGINE: prints the column classes the cheap program binds
# as text on ENGINE: those whose text costs the driver less than the typed
# value (measured per row of bench_rows with every choice of classes; see
# bench/README.md): everything on SQLite, the numbers on psqlODBC, nothing on
# MariaDB, whose binary protocol hands typed values over for less.
bench_cheap_types() {
  case $1 in sqlite) echo all ;; pg) echo int,bigint,real ;; my) echo none ;; esac
}

# bench_native_cmd ENGINE: sets CMD to the command line of ENGINE's own client
# in its plainest output (sqlite3 -list, psql -At with FETCH_COUNT of the
# data source's Fetch, mariadb -B --quick -N), logging in over TCP like the
# drivers; a command follows as its last argument (-c or -e given), or comes
# from standard input. Fails when the client is not installed.
bench_native_cmd() {
  command -v "$(bench_native "$1")" >/dev/null || return 1
  case $1 in
    sqlite) CMD=(sqlite3 -list "$(bench_sqlite_db)") ;;
    pg) export PGPASSWORD=$QUERIST_TEST_PASSWORD
        CMD=("$(bench_psql)" -X -At -v FETCH_COUNT=10000 -h 127.0.0.1 -p "$QUERIST_PG_PORT"
             -U "$QUERIST_TEST_USER" -d querist) ;;
    my) CMD=(mariadb --no-defaults -B --quick -N -h 127.0.0.1 -P "$QUERIST_MY_PORT"
             -u "$QUERIST_TEST_USER" "-p$QUERIST_TEST_PASSWORD" querist) ;;
  esac
}

# bench_native_sql ENGINE SQL: sets CMD to the native client's command line
# that runs SQL.
bench_native_sql() {
  bench_native_cmd "$1" || return 1
  case $1 in
    sqlite) CMD+=("$2") ;;
    pg) CMD+=(-c "$2") ;;
    my) CMD+=(-e "$2") ;;
  esac
}

# bench_script_cmd TOOL ENGINE: sets CMD to the command line that runs a
# script from standard input with TOOL (querist, isql, cheap or native) on
# ENGINE. Fails when the native client is not installed.
bench_script_cmd() {
  local dsn
  dsn=$(bench_dsn "$2")
  case $1 in
    querist) CMD=("$QUERIST" /DB "$dsn" /USER "$QUERIST_TEST_USER" /PASS "$QUERIST_TEST_PASSWORD") ;;
    isql) CMD=(isql -b "$dsn" "$QUERIST_TEST_USER" "$QUERIST_TEST_PASSWORD") ;;
    cheap) CMD=("$CHEAP" -t "$(bench_cheap_types "$2")" "$dsn" "$QUERIST_TEST_USER"
                "$QUERIST_TEST_PASSWORD") ;;
    native) bench_native_cmd "$2" ;;
  esac
}
