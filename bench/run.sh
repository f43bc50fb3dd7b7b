#!/usr/bin/env bash
# Runs the tool, unixODBC's isql, the engines' own clients and the floor and
# limit programs side by side and prints one table of median times, ratios
# and peak memory.
#
#   bench/run.sh
#
# Settings (environment): BENCH_BUILD, BENCH_DATA, BENCH_ENGINES (see
# common.sh); BENCH_SIZES (default "10000 100000 1000000"); BENCH_RUNS
# (measured runs per size below a million, default 5), BENCH_RUNS_LARGE (from
# a million rows, default 3), BENCH_RUNS_START (start-up, default 9),
# BENCH_RUNS_SCRIPT (piped scripts, default 5), BENCH_BLOCK (rows per fetch
# of the block limit, default 100), BENCH_SCRIPT_BYTES (line lengths of the
# piped scripts, newline included, default "27 1024 5120"). Every
# measurement is preceded by one warm-up run that is not counted. The runs of
# the tools alternate, so that a drift of the machine hits them all alike.
#
# Modes:
#   null   the whole table to /dev/null
#   file   the whole table to a file
#   log    the tool only, /LOG to a file with /SILENT; q/plain compares it with null
#   start  `select 1`: log in, one row, log out
#   script 1000 commands `select 1 as v /* ... */;` of one line length piped
#          to standard input (rows: lines x bytes); the tool, isql and the
#          engine's own client (sqlite3, psql, mariadb) where installed
#
# Tools: querist (the tool), floor (bench/floor.cpp), limit (bench/limit.cpp:
# the tool's binding and report, one row per fetch), block (limit with blocks
# of BENCH_BLOCK rows), isql (`isql -b`, its default boxed output), isqlx
# (`isql -b -x0x09 -e`, its fastest delimited output) and native (the
# engine's own client, script mode only). Times are wall-clock seconds of the
# whole process; memory is the peak resident set from /usr/bin/time. q-floor
# is the tool's peak minus the floor program's on the same data source. In
# file mode the reports of limit and block are compared with the tool's byte
# for byte (the timing figure aside).
set -euo pipefail
export LC_ALL=C

# shellcheck source=common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SIZES=${BENCH_SIZES:-10000 100000 1000000}
RUNS=${BENCH_RUNS:-5}
RUNS_LARGE=${BENCH_RUNS_LARGE:-3}
RUNS_START=${BENCH_RUNS_START:-9}
RUNS_SCRIPT=${BENCH_RUNS_SCRIPT:-5}
BLOCK=${BENCH_BLOCK:-100}
SCRIPT_BYTES=${BENCH_SCRIPT_BYTES:-27 1024 5120}
SCRIPT_LINES=1000

# The samples of the current measurement, by tool: times and peak kilobytes.
declare -A TIMES PEAK
# The median time of the null mode, by engine and size, for q/plain.
declare -A PLAIN

# timed IN OUT CMD...: runs CMD with stdin IN and stdout OUT; sets ELAPSED
# (seconds) and KB (peak resident set). Fails with the command's status.
timed() {
  local in=$1 out=$2 t0 t1 status=0
  shift 2
  t0=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$WORK/mem" "$@" <"$in" >"$out" 2>"$WORK/stderr" || status=$?
  t1=$EPOCHREALTIME
  ELAPSED=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
  KB=$(tail -n 1 "$WORK/mem")
  return "$status"
}

# run_tool TOOL MODE DSN SQL: one run of TOOL; adds its sample unless WARM
# is 1. In script mode SQL is the script file.
run_tool() {
  local tool=$1 mode=$2 dsn=$3 sql=$4 out=/dev/null in=/dev/null
  local user=$QUERIST_TEST_USER pass=$QUERIST_TEST_PASSWORD
  [ "$mode" != file ] || out=$WORK/$tool.txt
  if [ "$mode" = script ]; then
    bench_script_cmd "$tool" "$ENGINE"
    timed "$sql" "$out" "${CMD[@]}" ||
      { bench_say "$tool failed on $dsn ($mode): $(head -c 300 "$WORK/stderr")"; return 1; }
    sample "$tool"
    return 0
  fi
  printf '%s\n' "$sql" >"$WORK/sql"
  case $tool in
    querist)
      if [ "$mode" = log ]; then
        rm -f "$WORK/querist.log"
        timed "$in" "$out" "$QUERIST" /DB "$dsn" /USER "$user" /PASS "$pass" /COMMAND "$sql" \
          /LOG "$WORK/querist.log" /SILENT
      else
        timed "$in" "$out" "$QUERIST" /DB "$dsn" /USER "$user" /PASS "$pass" /COMMAND "$sql"
      fi ;;
    floor) timed "$in" "$out" "$FLOOR" "$dsn" "$user" "$pass" "$sql" ;;
    limit) timed "$in" "$out" "$LIMIT" "$dsn" "$user" "$pass" "$sql" ;;
    block) timed "$in" "$out" "$LIMIT" -r "$BLOCK" "$dsn" "$user" "$pass" "$sql" ;;
    isql) timed "$WORK/sql" "$out" isql -b "$dsn" "$user" "$pass" ;;
    isqlx) timed "$WORK/sql" "$out" isql -b -x0x09 -e "$dsn" "$user" "$pass" ;;
  esac || { bench_say "$tool failed on $dsn ($mode): $(head -c 300 "$WORK/stderr")"; return 1; }
  sample "$tool"
}

# sample TOOL: adds the last run's time and peak to TOOL's samples unless WARM is 1.
sample() {
  [ "$WARM" -eq 1 ] && return 0
  TIMES[$1]+="$ELAPSED "
  [ "${PEAK[$1]:-0}" -ge "$KB" ] || PEAK[$1]=$KB
}

# median LIST: prints the median of the numbers in LIST.
median() {
  printf '%s\n' $1 | sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) exit 1
    if (NR % 2) printf "%.4f", v[(NR + 1) / 2]; else printf "%.4f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# ratio A B: prints A / B with two decimals, or - when either is missing.
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'
}

# mib KB: prints kilobytes as MiB with one decimal, or - when missing.
mib() {
  awk -v k="$1" 'BEGIN { if (k == "-") print "-"; else printf "%.1f", k / 1024 }'
}

# check_rows MODE ROWS: fails unless the files the last runs of MODE wrote
# hold ROWS rows each (the tool's and the floor's in file mode, the tool's
# results log in log mode) and, in file mode, the reports of limit and block
# are the tool's byte for byte.
check_rows() {
  local q f=$2 tool
  case $1 in
    file) q=$(grep -c "^'" "$WORK/querist.txt" || true) f=$(grep -c '' "$WORK/floor.txt" || true) ;;
    log) q=$(grep -c "^'" "$WORK/querist.log" || true) ;;
    *) return 0 ;;
  esac
  if [ "$q" != "$2" ] || [ "$f" != "$2" ]; then
    bench_say "row count mismatch in $1 mode: expected $2, querist $q, floor $f"
    return 1
  fi
  [ "$1" = file ] || return 0
  for tool in limit block; do
    bench_same_report "$WORK/querist.txt" "$WORK/$tool.txt" ||
      { bench_say "the report of $tool differs from the tool's"; return 1; }
  done
}

# measure ENGINE ROWS MODE SQL RUNS TOOLS...: alternates the tools over one
# warm-up and RUNS measured runs; prints one table row.
measure() {
  local engine=$1 rows=$2 mode=$3 sql=$4 runs=$5 dsn i tool
  shift 5
  dsn=$(bench_dsn "$engine")
  ENGINE=$engine
  TIMES=() PEAK=()
  bench_say "$engine $rows $mode: $* ($runs runs)"
  for ((i = 0; i <= runs; i++)); do
    WARM=$((i == 0 ? 1 : 0))
    for tool in "$@"; do run_tool "$tool" "$mode" "$dsn" "$sql"; done
  done
  check_rows "$mode" "$rows"
  row "$engine" "$rows" "$mode"
}

# med_of TOOL, peak_of TOOL: print the median time or the peak kilobytes of TOOL, or -.
med_of() { if [ -n "${TIMES[$1]:-}" ]; then median "${TIMES[$1]}"; else echo -; fi; }
peak_of() { echo "${PEAK[$1]:--}"; }

# The table's columns, as printf arguments.
TABLE_FORMAT='%-6s %9s %-6s %8s %8s %8s %8s %8s %8s %8s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s\n'

# row ENGINE ROWS MODE: prints the table row of the samples in TIMES and PEAK.
row() {
  local q f l b i x n plain="-" qk fk diff="-"
  q=$(med_of querist) f=$(med_of floor) l=$(med_of limit) b=$(med_of block)
  i=$(med_of isql) x=$(med_of isqlx) n=$(med_of native)
  qk=$(peak_of querist) fk=$(peak_of floor)
  [ "$3" != null ] || PLAIN[$1.$2]=$q
  [ "$3" != log ] || plain=$(ratio "$q" "${PLAIN[$1.$2]:--}")
  [ "$fk" = - ] || diff=$(awk -v a="$qk" -v b="$fk" 'BEGIN { printf "%.1f", (a - b) / 1024 }')
  # shellcheck disable=SC2059
  printf "$TABLE_FORMAT" "$1" "$2" "$3" "$q" "$f" "$l" "$b" "$i" "$x" "$n" "$(ratio "$q" "$f")" \
    "$(ratio "$q" "$l")" "$(ratio "$q" "$b")" "$(ratio "$q" "$i")" "$(ratio "$q" "$x")" \
    "$(ratio "$q" "$n")" "$plain" "$(mib "$qk")" "$(mib "$fk")" "$(mib "$(peak_of isql)")" "$diff" \
    >>"$WORK/table"
}

main() {
  local engine rows table runs bytes tools
  bench_build
  bench_servers
  command -v isql >/dev/null || { bench_say "isql not installed"; return 1; }
  WORK=$BENCH_DATA/run
  mkdir -p "$WORK"
  : >"$WORK/table"
  for engine in $BENCH_ENGINES; do
    measure "$engine" - start "select 1" "$RUNS_START" querist floor limit isql
    for rows in $SIZES; do
      table=$(bench_table "$engine" "$rows")
      runs=$RUNS
      [ "$rows" -lt 1000000 ] || runs=$RUNS_LARGE
      measure "$engine" "$rows" null "select * from $table" "$runs" querist floor limit block isql isqlx
      measure "$engine" "$rows" file "select * from $table" "$runs" querist floor limit block isql isqlx
      measure "$engine" "$rows" log "select * from $table" "$runs" querist
    done
    for bytes in $SCRIPT_BYTES; do
      tools="querist isql"
      ! bench_script_cmd native "$engine" || tools+=" native"
      # shellcheck disable=SC2086
      measure "$engine" "${SCRIPT_LINES}x$bytes" script "$(bench_script "$bytes" "$SCRIPT_LINES")" \
        "$RUNS_SCRIPT" $tools
    done
  done
  echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
  echo "# medians of $RUNS runs ($RUNS_LARGE from 1M rows, $RUNS_START for start, $RUNS_SCRIPT for scripts)" \
    "after one warm-up; block: $BLOCK rows per fetch; seconds, MiB"
  # shellcheck disable=SC2059
  printf "$TABLE_FORMAT" engine rows mode querist floor limit block isql isqlx native q/floor \
    q/limit q/block q/isql q/isqlx q/nat q/plain q_MiB f_MiB i_MiB q-floor
  cat "$WORK/table"
}

main "$@"
