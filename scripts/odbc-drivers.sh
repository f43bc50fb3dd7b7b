# Sourced by demo.sh and test-servers.sh: finds the installed ODBC drivers.

# odbc_driver KIND: prints what a data source's Driver= line should hold for
# KIND (sqlite, pg or my): the driver's name when odbcinst knows it under one
# of the usual names, else the path of its library. Fails when neither exists.
odbc_driver() {
  local names lib name path
  case "$1" in
    sqlite) names=("SQLite3"); lib=libsqlite3odbc.so ;;
    pg) names=("PostgreSQL ANSI"); lib=psqlodbca.so ;;
    my) names=("MariaDB Unicode" "MariaDB ODBC 3.1 Driver" "MariaDB"); lib=libmaodbc.so ;;
    *) return 1 ;;
  esac
  for name in "${names[@]}"; do
    if odbcinst -q -d -n "$name" >/dev/null 2>&1; then
      printf '%s\n' "$name"
      return 0
    fi
  done
  path=$(find /usr/lib /usr/local/lib -name "$lib" 2>/dev/null | head -n 1)
  [ -n "$path" ] || return 1
  printf '%s\n' "$path"
}
