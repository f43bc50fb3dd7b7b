#!/usr/bin/env bash
# Runs the tool, unixODBC's isql, the engines' own clients and the floor,
# limit and cheap programs side by side and prints one table of median times,
# ratios and peak memory.
#
#   bench/run.sh
#
# Settings (environment): BENCH_BUILD, BENCH_DATA, BENCH_ENGINES (see
# common.sh); BENCH_SIZES (default "10000 100000 1000000"); BENCH_RUNS
# (measured runs per size below a million, default 5), BENCH_RUNS_LARGE (from
# a million rows, and of the long values, default 3), BENCH_RUNS_START
# (start-up, default 9), BENCH_RUNS_SCRIPT (piped scripts, default 5),
# BENCH_BLOCK (rows per fetch of the block limit, default 100),
# BENCH_SCRIPT_BYTES (line lengths of the piped scripts, newline included,
# default "27 1024 5120"), BENCH_SCRIPT_LINES (commands per script, default
# 1000), BENCH_WIDE_ROWS (rows of the 200-column table, default 10000),
# BENCH_LONG_BYTES (bytes of each of the 1,000 long values, default "1000
# 1000000"), BENCH_PEAK_SIZES (sizes measured once each for their peak
# memory, default none; "10000000" adds 10M rows, which take about 8
# minutes more, their generation included). An empty list of sizes or
# bytes leaves its measurements out. Every measurement but peak is
# preceded by one warm-up run that is not counted. The runs of the tools
# alternate, so that a drift of the machine hits them all alike.
#
# Modes:
#   start   `select 1`: log in, one row, log out
#   null    the whole table to /dev/null
#   file    the whole table to a file
#   log     the tool only, /LOG to a file with /SILENT; q/plain compares it with null
#   wide    the 200-column table to a file (rows: rows x columns)
#   long    the 1,000 long values to /dev/null (rows: rows x bytes), the tool
#           with its default value buffer
#   longmax the same, the tool showing every value whole (/MAXVALUE 0); left
#           out when the tool has no such option
#   peak    one run of the whole table to /dev/null, for its peak memory:
#           the tool, the floor, cheap and the native client
#   script  commands `select 1 as v /* ... */;` of one line length piped to
#           standard input (rows: lines x bytes)
#
# Tools: querist (the tool), floor (bench/floor.cpp), limit (bench/limit.cpp:
# the tool's binding and report, one row per fetch), block (limit with blocks
# of BENCH_BLOCK rows), cheap (bench/cheap.cpp: blocks of 1,000 rows, each
# driver's cheapest C types, nothing written), isql (`isql -b`, its default
# boxed output), isqlx (`isql -b -x0x09 -e`, its fastest delimited output) and
# native (the engine's own client: sqlite3 -list, psql -At with FETCH_COUNT,
# mariadb -B --quick -N). Times are wall-clock seconds of the whole process;
# memory is the peak resident set from /usr/bin/time. q-floor is the tool's
# peak minus the floor program's on the same data source. The rows every
# tool gave are counted where it tells them (the tool's, the floor's and the
# native client's files, cheap's count), and in file and wide mode the
# reports of limit and block are compared with the tool's byte for byte (the
# timing figure aside).
set -euo pipefail
export LC_ALL=C

# shellcheck source=common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SIZES=${BENCH_SIZES-10000 100000 1000000}
RUNS=${BENCH_RUNS:-5}
RUNS_LARGE=${BENCH_RUNS_LARGE:-3}
RUNS_START=${BENCH_RUNS_START:-9}
RUNS_SCRIPT=${BENCH_RUNS_SCRIPT:-5}
BLOCK=${BENCH_BLOCK:-100}
SCRIPT_BYTES=${BENCH_SCRIPT_BYTES-27 1024 5120}
SCRIPT_LINES=${BENCH_SCRIPT_LINES:-1000}
WIDE_ROWS=${BENCH_WIDE_ROWS:-10000}
LONG_BYTES=${BENCH_LONG_BYTES-1000 1000000}
PEAK_SIZES=${BENCH_PEAK_SIZES:-}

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
# is 1. In script mode SQL is the script file. cheap's count of rows goes to
# WORK/cheap.txt whatever the mode.
run_tool() {
  local tool=$1 mode=$2 dsn=$3 sql=$4 out=/dev/null in=/dev/null
  local user=$QUERIST_TEST_USER pass=$QUERIST_TEST_PASSWORD
  case $mode in file | wide) out=$WORK/$tool.txt ;; esac
  [ "$tool" != cheap ] || out=$WORK/cheap.txt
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
      case $mode in
        log) rm -f "$WORK/querist.log"
             timed "$in" "$out" "$QUERIST" /DB "$dsn" /USER "$user" /PASS "$pass" /COMMAND "$sql" \
               /LOG "$WORK/querist.log" /SILENT ;;
        longmax) timed "$in" "$out" "$QUERIST" /DB "$dsn" /USER "$user" /PASS "$pass" /MAXVALUE 0 \
                   /COMMAND "$sql" ;;
        *) timed "$in" "$out" "$QUERIST" /DB "$dsn" /USER "$user" /PASS "$pass" /COMMAND "$sql" ;;
      esac ;;
    floor) timed "$in" "$out" "$FLOOR" "$dsn" "$user" "$pass" "$sql" ;;
    limit) timed "$in" "$out" "$LIMIT" "$dsn" "$user" "$pass" "$sql" ;;
    block) timed "$in" "$out" "$LIMIT" -r "$BLOCK" "$dsn" "$user" "$pass" "$sql" ;;
    cheap) timed "$in" "$out" "$CHEAP" -t "$(bench_cheap_types "$ENGINE")" "$dsn" "$user" "$pass" "$sql" ;;
    isql) timed "$WORK/sql" "$out" isql -b "$dsn" "$user" "$pass" ;;
    isqlx) timed "$WORK/sql" "$out" isql -b -x0x09 -e "$dsn" "$user" "$pass" ;;
    native) bench_native_sql "$ENGINE" "$sql" && timed "$in" "$out" "${CMD[@]}" ;;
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

# count_of TOOL MODE: prints the rows TOOL's last run of MODE wrote, or
# nothing where its output is not kept: the tool's rows in its report or
# results log, every line of the floor's and the native client's files,
# cheap's own count.
count_of() {
  case $1.$2 in
    cheap.*) sed -n 's/^\([0-9]*\) rows.*/\1/p' "$WORK/cheap.txt" ;;
    querist.log) grep -c "^'" "$WORK/querist.log" || true ;;
    querist.file | querist.wide) grep -c "^'" "$WORK/querist.txt" || true ;;
    floor.file | floor.wide | native.file | native.wide) grep -c '' "$WORK/$1.txt" || true ;;
  esac
}

# check_rows MODE ROWS TOOLS...: fails unless each tool's last run of MODE
# gave ROWS rows where it tells them and, in file and wide mode, the reports
# of limit and block are the tool's byte for byte.
check_rows() {
  local mode=$1 rows=$2 tool n
  shift 2
  for tool in "$@"; do
    n=$(count_of "$tool" "$mode")
    [ -z "$n" ] || [ "$n" = "$rows" ] ||
      { bench_say "$tool gave $n rows in $mode mode, not $rows"; return 1; }
    case $mode.$tool in
      file.limit | file.block | wide.limit | wide.block)
        bench_same_report "$WORK/querist.txt" "$WORK/$tool.txt" ||
          { bench_say "the report of $tool differs from the tool's"; return 1; } ;;
    esac
  done
}

# measure ENGINE LABEL ROWS MODE SQL RUNS TOOLS...: alternates the tools over
# one warm-up (none in peak mode) and RUNS measured runs, checks that each
# gave ROWS rows (- for no check) and prints one table row for LABEL.
measure() {
  local engine=$1 label=$2 rows=$3 mode=$4 sql=$5 runs=$6 dsn i first=0 tool
  shift 6
  dsn=$(bench_dsn "$engine")
  ENGINE=$engine
  TIMES=() PEAK=()
  [ "$mode" != peak ] || first=1
  bench_say "$engine $label $mode: $* ($runs runs)"
  for ((i = first; i <= runs; i++)); do
    WARM=$((i == 0 ? 1 : 0))
    for tool in "$@"; do run_tool "$tool" "$mode" "$dsn" "$sql"; done
  done
  [ "$rows" = - ] || check_rows "$mode" "$rows" "$@"
  row "$engine" "$label" "$mode"
}

# med_of TOOL, peak_of TOOL: print the median time or the peak kilobytes of TOOL, or -.
med_of() { if [ -n "${TIMES[$1]:-}" ]; then median "${TIMES[$1]}"; else echo -; fi; }
peak_of() { echo "${PEAK[$1]:--}"; }

# The table's columns, as printf arguments.
TABLE_FORMAT='%-6s %12s %-7s %8s %8s %8s %8s %8s %8s %8s %8s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s\n'

# row ENGINE LABEL MODE: prints the table row of the samples in TIMES and PEAK.
row() {
  local q f l b c i x n plain="-" qk fk diff="-"
  q=$(med_of querist) f=$(med_of floor) l=$(med_of limit) b=$(med_of block) c=$(med_of cheap)
  i=$(med_of isql) x=$(med_of isqlx) n=$(med_of native)
  qk=$(peak_of querist) fk=$(peak_of floor)
  [ "$3" != null ] || PLAIN[$1.$2]=$q
  [ "$3" != log ] || plain=$(ratio "$q" "${PLAIN[$1.$2]:--}")
  [ "$fk" = - ] || [ "$qk" = - ] || diff=$(awk -v a="$qk" -v b="$fk" 'BEGIN { printf "%.1f", (a - b) / 1024 }')
  # shellcheck disable=SC2059
  printf "$TABLE_FORMAT" "$1" "$2" "$3" "$q" "$f" "$l" "$b" "$c" "$i" "$x" "$n" "$(ratio "$q" "$f")" \
    "$(ratio "$q" "$l")" "$(ratio "$q" "$b")" "$(ratio "$q" "$c")" "$(ratio "$q" "$i")" \
    "$(ratio "$q" "$x")" "$(ratio "$q" "$n")" "$plain" "$(mib "$qk")" "$(mib "$fk")" \
    "$(mib "$(peak_of cheap)")" "$(mib "$(peak_of isql)")" "$(mib "$(peak_of native)")" "$diff" \
    >>"$WORK/table"
}

main() {
  local engine rows table runs bytes maxvalue=0 nat=""
  bench_build
  bench_servers
  command -v isql >/dev/null || { bench_say "isql not installed"; return 1; }
  "$QUERIST" --help 2>&1 | grep -q '/MAXVALUE' && maxvalue=1
  [ "$maxvalue" = 1 ] || bench_say "the tool has no /MAXVALUE: no longmax mode"
  WORK=$BENCH_DATA/run
  mkdir -p "$WORK"
  : >"$WORK/table"
  for engine in $BENCH_ENGINES; do
    nat=""
    ! bench_native_cmd "$engine" || nat=native
    measure "$engine" - 1 start "select 1" "$RUNS_START" querist floor limit cheap isql $nat
    for rows in $SIZES; do
      table=$(bench_table "$engine" "$rows")
      runs=$RUNS
      [ "$rows" -lt 1000000 ] || runs=$RUNS_LARGE
      measure "$engine" "$rows" "$rows" null "select * from $table" "$runs" querist floor limit block \
        cheap isql isqlx $nat
      measure "$engine" "$rows" "$rows" file "select * from $table" "$runs" querist floor limit block \
        isql isqlx $nat
      measure "$engine" "$rows" "$rows" log "select * from $table" "$runs" querist
    done
    table=$(bench_wide "$engine" "$WIDE_ROWS")
    measure "$engine" "${WIDE_ROWS}x200" "$WIDE_ROWS" wide "select * from $table" "$RUNS" querist floor \
      limit block cheap isql isqlx $nat
    for bytes in $LONG_BYTES; do
      table=$(bench_long "$engine" "$bytes")
      measure "$engine" "1000x$bytes" 1000 long "select * from $table" "$RUNS_LARGE" querist cheap $nat
      [ "$maxvalue" = 0 ] ||
        measure "$engine" "1000x$bytes" 1000 longmax "select * from $table" "$RUNS_LARGE" querist cheap $nat
    done
    for rows in $PEAK_SIZES; do
      table=$(bench_table "$engine" "$rows")
      measure "$engine" "$rows" "$rows" peak "select * from $table" 1 querist floor cheap $nat
    done
    for bytes in $SCRIPT_BYTES; do
      measure "$engine" "${SCRIPT_LINES}x$bytes" - script "$(bench_script "$bytes" "$SCRIPT_LINES")" \
        "$RUNS_SCRIPT" querist isql cheap $nat
    done
  done
  echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
  echo "# medians of $RUNS runs ($RUNS_LARGE from 1M rows and for long values, $RUNS_START for start," \
    "$RUNS_SCRIPT for scripts, 1 for peak) after one warm-up; block: $BLOCK rows per fetch; seconds, MiB"
  # shellcheck disable=SC2059
  printf "$TABLE_FORMAT" engine rows mode querist floor limit block cheap isql isqlx native q/floor \
    q/limit q/block q/cheap q/isql q/isqlx q/nat q/plain q_MiB f_MiB c_MiB i_MiB n_MiB q-floor
  cat "$WORK/table"
}

main "$@"
