#!/usr/bin/env bash
# Private PostgreSQL and MariaDB servers for the tests, on loopback only.
#
#   scripts/test-servers.sh start DIR   start both servers with their data under DIR,
#                                       then write DIR/odbc.ini and DIR/env
#   scripts/test-servers.sh stop DIR    stop them again (safe to call twice)
#   scripts/test-servers.sh my-ctl DIR stop|start
#                                       stop the MariaDB server of DIR alone, or start it
#                                       again on its port (as $QUERIST_MY_CTL stop|start)
#
# `source DIR/env` sets ODBCINI and the QUERIST_* variables the tests read.
# A server that fails to start is left out of DIR/env; with CI=true it is a
# failure. DIR must be an absolute path without blanks.
set -euo pipefail

# The test account on both servers, from QUERIST_TEST_USER and
# QUERIST_TEST_PASSWORD when they are set. The default password is a
# throwaway value for these private loopback instances only; it is never printed.
TEST_USER=${QUERIST_TEST_USER:-querist}
TEST_PASSWORD=${QUERIST_TEST_PASSWORD:-Tq-7f3kW9x-throwaway}
TEST_DATABASE=querist

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=odbc-drivers.sh
. "$HERE/odbc-drivers.sh"

say() { echo "test-servers: $*"; }
warn() { echo "test-servers: $*" >&2; }

# show_log FILE: prints the end of a log with the test password masked.
show_log() {
  local line
  [ -f "$1" ] || return 0
  warn "--- last lines of $1"
  tail -n 25 "$1" | while IFS= read -r line; do
    printf '%s\n' "${line//"$TEST_PASSWORD"/******}" >&2
  done
}

# as_user USER CMD...: runs CMD as USER when we are root, else as ourselves.
as_user() {
  local user=$1
  shift
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$user" -- "$@"
  else
    "$@"
  fi
}

# free_port: prints a TCP port in 20000..52767 that no socket on this machine uses.
free_port() {
  local used="" port _ addr
  while read -r _ addr _; do
    used+=" $((16#${addr##*:}))"
  done < <(tail -q -n +2 /proc/net/tcp /proc/net/tcp6 2>/dev/null)
  used+=" "
  for _ in $(seq 200); do
    port=$((20000 + RANDOM))
    case $used in *" $port "*) continue ;; esac
    echo "$port"
    return 0
  done
  return 1
}

# pg_bindir: prints the directory of the newest installed PostgreSQL server.
pg_bindir() {
  local dir
  dir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -n "$dir" ] && [ -x "$dir/pg_ctl" ] || return 1
  echo "$dir"
}

# ---- PostgreSQL ----

# pg_init BIN DIR: creates the cluster under DIR/pg with scram-sha-256 for TCP,
# unless one is there from an earlier start.
pg_init() {
  local bin=$1 pg=$2/pg
  [ ! -f "$pg/data/PG_VERSION" ] || return 0
  mkdir -p "$pg/data" "$pg/run"
  chmod 700 "$pg/data"
  [ "$(id -u)" -ne 0 ] || chown -R postgres:postgres "$pg"
  as_user postgres "$bin/initdb" -D "$pg/data" -U postgres -E UTF8 --locale=C \
    --auth-local=trust --auth-host=scram-sha-256 >"$pg/initdb.log" 2>&1
}

# pg_try_start BIN DIR PORT: configures PORT and starts the server; waits until it answers.
pg_try_start() {
  local bin=$1 pg=$2/pg port=$3
  as_user postgres tee "$pg/data/postgresql.auto.conf" >/dev/null <<EOF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$pg/run'
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
  as_user postgres "$bin/pg_ctl" -D "$pg/data" -l "$pg/server.log" -w -t 60 start >"$pg/pg_ctl.log" 2>&1 &&
    as_user postgres "$bin/pg_isready" -q -h 127.0.0.1 -p "$port" -t 20
}

# pg_setup BIN DIR PORT: creates the test role (with its password) and its database.
pg_setup() {
  local bin=$1 pg=$2/pg port=$3
  as_user postgres "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$pg/run" -p "$port" -U postgres -d postgres \
    >"$pg/setup.log" 2>&1 <<EOF
SELECT format('CREATE ROLE %I LOGIN PASSWORD %L', '$TEST_USER', '$TEST_PASSWORD')
  WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '$TEST_USER') \\gexec
SELECT format('CREATE DATABASE %I OWNER %I', '$TEST_DATABASE', '$TEST_USER')
  WHERE NOT EXISTS (SELECT FROM pg_database WHERE datname = '$TEST_DATABASE') \\gexec
EOF
}

# pg_start DIR: starts PostgreSQL on a free port; prints the port. Tries three ports.
pg_start() {
  local dir=$1 bin port _
  bin=$(pg_bindir) || { warn "PostgreSQL server not installed"; return 1; }
  pg_init "$bin" "$dir" || { warn "initdb failed"; show_log "$dir/pg/initdb.log"; return 1; }
  for _ in 1 2 3; do
    port=$(free_port) || return 1
    if pg_try_start "$bin" "$dir" "$port"; then
      pg_setup "$bin" "$dir" "$port" || { warn "PostgreSQL set-up failed"; show_log "$dir/pg/setup.log"; return 1; }
      echo "$port"
      return 0
    fi
    as_user postgres "$bin/pg_ctl" -D "$dir/pg/data" -m immediate -w stop >/dev/null 2>&1 || true
  done
  warn "PostgreSQL did not start"
  show_log "$dir/pg/server.log"
  return 1
}

# pg_stop DIR: stops the PostgreSQL server of DIR if it runs.
pg_stop() {
  local data=$1/pg/data bin
  [ -f "$data/postmaster.pid" ] || return 0
  bin=$(pg_bindir) || return 0
  as_user postgres "$bin/pg_ctl" -D "$data" -m fast -w -t 60 stop >/dev/null 2>&1 ||
    warn "PostgreSQL did not stop cleanly"
}

# ---- MariaDB ----

# my_admin_user: the account mariadb-install-db lets in through the socket.
my_admin_user() {
  if [ "$(id -u)" -eq 0 ]; then echo root; else id -un; fi
}

# my_client DIR TOOL ARGS...: runs a MariaDB client tool as the admin account over the socket.
my_client() {
  local dir=$1 tool=$2
  shift 2
  "$tool" --no-defaults --socket="$dir/my/run/mariadb.sock" -u "$(my_admin_user)" "$@"
}

# my_init DIR: creates the data directory under DIR/my, unless one is there
# from an earlier start.
my_init() {
  local my=$1/my
  [ ! -d "$my/data/mysql" ] || return 0
  mkdir -p "$my/data" "$my/run"
  [ "$(id -u)" -ne 0 ] || chown -R mysql:mysql "$my"
  mariadb-install-db --no-defaults --user="$( [ "$(id -u)" -eq 0 ] && echo mysql || id -un)" \
    --datadir="$my/data" --auth-root-authentication-method=socket --skip-test-db \
    >"$my/install.log" 2>&1
}

# my_try_start DIR PORT: starts mariadbd on PORT; waits up to 60 s until it answers.
my_try_start() {
  local my=$1/my port=$2 userarg=() pid _
  [ "$(id -u)" -ne 0 ] || userarg=(--user=mysql)
  rm -f "$my/run/mariadbd.pid"
  mariadbd --no-defaults "${userarg[@]}" --datadir="$my/data" \
    --socket="$my/run/mariadb.sock" --pid-file="$my/run/mariadbd.pid" \
    --port="$port" --bind-address=127.0.0.1 --skip-networking=0 \
    --log-error="$my/server.log" --character-set-server=utf8mb4 \
    --innodb-buffer-pool-size=64M --innodb-flush-log-at-trx-commit=2 --innodb-use-native-aio=0 \
    </dev/null >>"$my/server.log" 2>&1 &
  pid=$!
  echo "$pid" >"$my/run/launcher.pid"
  for _ in $(seq 120); do
    kill -0 "$pid" 2>/dev/null || return 1
    if my_client "$1" mariadb-admin --connect-timeout=2 ping >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.5
  done
  return 1
}

# my_setup DIR: creates the test user (with its password) and its database.
my_setup() {
  my_client "$1" mariadb >"$1/my/setup.log" 2>&1 <<EOF
DELETE FROM mysql.global_priv WHERE User = '';
FLUSH PRIVILEGES;
CREATE DATABASE IF NOT EXISTS $TEST_DATABASE;
CREATE USER IF NOT EXISTS '$TEST_USER'@'localhost' IDENTIFIED BY '$TEST_PASSWORD';
CREATE USER IF NOT EXISTS '$TEST_USER'@'127.0.0.1' IDENTIFIED BY '$TEST_PASSWORD';
CREATE USER IF NOT EXISTS '$TEST_USER'@'%' IDENTIFIED BY '$TEST_PASSWORD';
GRANT ALL ON $TEST_DATABASE.* TO '$TEST_USER'@'localhost';
GRANT ALL ON $TEST_DATABASE.* TO '$TEST_USER'@'127.0.0.1';
GRANT ALL ON $TEST_DATABASE.* TO '$TEST_USER'@'%';
EOF
}

# my_start DIR: starts MariaDB on a free port; prints the port. Tries three ports.
my_start() {
  local dir=$1 port _
  command -v mariadbd >/dev/null || { warn "MariaDB server not installed"; return 1; }
  # A second try on a fresh data directory: on a heavily loaded machine the
  # set-up of the system tables has been seen to fail once and then pass.
  if ! my_init "$dir"; then
    mv "$dir/my/install.log" "$dir/my/install-1.log"
    rm -rf "$dir/my/data"
    my_init "$dir" || { warn "mariadb-install-db failed"; show_log "$dir/my/install-1.log"; show_log "$dir/my/install.log"; return 1; }
  fi
  for _ in 1 2 3; do
    port=$(free_port) || return 1
    if my_try_start "$dir" "$port"; then
      my_setup "$dir" || { warn "MariaDB set-up failed"; show_log "$dir/my/setup.log"; return 1; }
      echo "$port"
      return 0
    fi
    my_stop "$dir"
  done
  warn "MariaDB did not start"
  show_log "$dir/my/server.log"
  return 1
}

# my_stop DIR: stops the MariaDB server of DIR if it runs; waits up to 60 s, then kills it.
my_stop() {
  local run=$1/my/run pid _
  [ -f "$run/launcher.pid" ] || return 0
  pid=$(cat "$run/launcher.pid")
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 120); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.5
    done
    if kill -0 "$pid" 2>/dev/null; then
      warn "MariaDB did not stop in time; killing it"
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$run/launcher.pid"
}

# ---- data sources ----

# write_sys_ini DIR: a copy of the installed driver list under DIR/sys with
# psqlODBC's driver-wide CommLog and Debug off (Debian turns CommLog on, and
# the driver then leaves a log file in /tmp at every disconnect, whatever the
# data source says). ODBCSYSINI points the driver manager there.
write_sys_ini() {
  local dir=$1 src
  src=$(odbcinst -j 2>/dev/null | sed -n 's/^DRIVERS[. ]*: *//p')
  [ -f "$src" ] || { warn "no odbcinst.ini found"; return 1; }
  mkdir -p "$dir/sys"
  sed -e 's/^CommLog[[:space:]]*=.*/CommLog=0/' -e 's/^Debug[[:space:]]*=.*/Debug=0/' "$src" >"$dir/sys/odbcinst.ini"
  : >"$dir/sys/odbc.ini"
}

# write_odbc_ini DIR PGPORT MYPORT: the data sources of the servers that run (empty port: none).
write_odbc_ini() {
  local dir=$1 pgport=$2 myport=$3 drv
  drv=$(odbc_driver sqlite) || { warn "SQLite ODBC driver not installed"; return 1; }
  [ -f "$dir/test.db" ] || : >"$dir/test.db"
  {
    printf '[querist_sqlite]\nDriver=%s\nDatabase=%s\nStepAPI=1\n\n' "$drv" "$dir/test.db"
    if [ -n "$pgport" ]; then
      drv=$(odbc_driver pg) || { warn "psqlODBC driver not installed"; return 1; }
      printf '[querist_pg]\nDriver=%s\nServername=127.0.0.1\nPort=%s\nDatabase=%s\n' "$drv" "$pgport" "$TEST_DATABASE"
      printf 'UseDeclareFetch=1\nFetch=10000\nCommLog=0\nDebug=0\n\n'
      # Protocol=7.4-0: a failed statement leaves the user's transaction to
      # the server, which keeps it aborted until a rollback; by default the
      # driver rolls it back at once and later statements commit on their own.
      # Without UseDeclareFetch, since the driver's own transaction around a
      # cursor would stay aborted after a failed query too.
      printf '[querist_pg_tx]\nDriver=%s\nServername=127.0.0.1\nPort=%s\nDatabase=%s\n' "$drv" "$pgport" "$TEST_DATABASE"
      printf 'CommLog=0\nDebug=0\nProtocol=7.4-0\n\n'
      # A streaming cursor whose cache holds fewer rows than a block of rows.
      printf '[querist_pg_cache37]\nDriver=%s\nServername=127.0.0.1\nPort=%s\nDatabase=%s\n' "$drv" "$pgport" "$TEST_DATABASE"
      printf 'UseDeclareFetch=1\nFetch=37\nCommLog=0\nDebug=0\n\n'
    fi
    if [ -n "$myport" ]; then
      drv=$(odbc_driver my) || { warn "MariaDB ODBC driver not installed"; return 1; }
      # CONN_TIMEOUT bounds the login: the driver does not apply the login
      # timeout to the server's greeting, and waits for it without end.
      printf '[querist_my]\nDriver=%s\nSERVER=127.0.0.1\nPORT=%s\nDATABASE=%s\nCONN_TIMEOUT=2\n\n' \
        "$drv" "$myport" "$TEST_DATABASE"
    fi
  } >"$dir/odbc.ini"
}

# write_env DIR PGPORT MYPORT: the variables the tests read, for `source`.
write_env() {
  local dir=$1 pgport=$2 myport=$3 bin
  {
    printf 'export %s=%q\n' ODBCINI "$dir/odbc.ini" ODBCSYSINI "$dir/sys" QUERIST_SQLITE_DSN querist_sqlite \
      QUERIST_TEST_USER "$TEST_USER" QUERIST_TEST_PASSWORD "$TEST_PASSWORD"
    if [ -n "$pgport" ]; then
      bin=$(pg_bindir)
      local as=""
      [ "$(id -u)" -ne 0 ] || as="runuser -u postgres -- "
      printf 'export %s=%q\n' QUERIST_PG_DSN querist_pg QUERIST_PG_TX_DSN querist_pg_tx \
        QUERIST_PG_CACHE37_DSN querist_pg_cache37 QUERIST_PG_PORT "$pgport" \
        QUERIST_PG_ADMIN "${as}$bin/psql -X -q -h $dir/pg/run -p $pgport -U postgres -d $TEST_DATABASE" \
        QUERIST_PG_CTL "${as}$bin/pg_ctl -D $dir/pg/data -l $dir/pg/server.log -w -t 60"
    fi
    if [ -n "$myport" ]; then
      printf 'export %s=%q\n' QUERIST_MY_DSN querist_my QUERIST_MY_PORT "$myport" \
        QUERIST_MY_ADMIN "mariadb --no-defaults --socket=$dir/my/run/mariadb.sock -u $(my_admin_user) $TEST_DATABASE" \
        QUERIST_MY_CTL "bash $HERE/test-servers.sh my-ctl $dir"
    fi
  } >"$dir/env"
  chmod 600 "$dir/env"
}

# start DIR: starts the servers and writes DIR/odbc.ini and DIR/env.
start() {
  local dir=$1 pgport="" myport="" failed=0
  mkdir -p "$dir"
  chmod 755 "$dir"
  cd "$dir"  # the servers' users may not be able to enter the caller's directory
  if pgport=$(pg_start "$dir"); then
    say "PostgreSQL on 127.0.0.1:$pgport"
  else
    pgport=""
    failed=1
  fi
  if myport=$(my_start "$dir"); then
    say "MariaDB on 127.0.0.1:$myport"
  else
    myport=""
    failed=1
  fi
  write_sys_ini "$dir" || failed=1
  write_odbc_ini "$dir" "$pgport" "$myport" || failed=1
  write_env "$dir" "$pgport" "$myport"
  say "data sources in $dir/odbc.ini, drivers in $dir/sys; variables in $dir/env"
  if [ "$failed" -ne 0 ]; then
    if [ "${CI:-}" = true ]; then
      warn "a server or driver is missing (CI=true: failing)"
      return 1
    fi
    warn "a server or driver is missing; its tests will be skipped"
  fi
}

# stop DIR: stops both servers of DIR.
stop() {
  cd "$1" 2>/dev/null || cd /
  pg_stop "$1"
  my_stop "$1"
  say "servers of $1 stopped"
}

# my_ctl DIR stop|start: stops the MariaDB server of DIR, or starts it again
# on the port its env file names.
my_ctl() {
  local dir=$1 port
  case $2 in
    stop) my_stop "$dir" ;;
    start)
      port=$(sed -n 's/^export QUERIST_MY_PORT=//p' "$dir/env")
      [ -n "$port" ] || { warn "no MariaDB port in $dir/env"; return 1; }
      my_try_start "$dir" "$port" || { warn "MariaDB did not start"; show_log "$dir/my/server.log"; return 1; }
      ;;
    *) usage ;;
  esac
}

usage() {
  echo "usage: $0 start|stop DIR   or: $0 my-ctl DIR stop|start   (DIR absolute, without blanks)" >&2
  exit 2
}

[ $# -ge 2 ] || usage
case $2 in /*) ;; *) usage ;; esac
case $2 in *[[:space:]]*) usage ;; esac
case $1 in
  start) [ $# -eq 2 ] || usage; start "$2" ;;
  stop) [ $# -eq 2 ] || usage; stop "$2" ;;
  my-ctl) [ $# -eq 3 ] || usage; my_ctl "$2" "$3" ;;
  *) usage ;;
esac
