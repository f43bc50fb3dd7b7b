#!/usr/bin/env bash
# Runs the tool, unixODBC's isql and the floor program side by side and
# prints one table of median times, ratios and peak memory.
#
#   bench/run.sh
#
# Settings (environment): BENCH_BUILD, BENCH_DATA, BENCH_ENGINES (see
# common.sh); BENCH_SIZES (default "10000 100000 1000000"); BENCH_RUNS
# (measured runs per size below a million, default 5), BENCH_RUNS_LARGE (from
# a million rows, default 3), BENCH_RUNS_START (start-up, default 9). Every
# measurement is preceded by one warm-up run that is not counted. The runs of
# the tools alternate, so that a drift of the machine hits them all alike.
#
# Modes:
#   null   the whole table to /dev/null
#   file   the whole table to a file
#   log    the tool only, /LOG to a file with /SILENT; q/plain compares it with null
#   start  `select 1`: log in, one row, log out
#
# Tools: querist (the tool), floor (bench/floor.cpp), isql (`isql -b`, its
# default boxed output) and isqlx (`isql -b -x0x09 -e`, its fastest delimited
# output). Times are wall-clock seconds of the whole process; memory is the
# peak resident set from /usr/bin/time. q-floor is the tool's peak minus the
# floor program's on the same data source.
set -euo pipefail
export LC_ALL=C

# shellcheck source=common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SIZES=${BENCH_SIZES:-10000 100000 1000000}
RUNS=${BENCH_RUNS:-5}
RUNS_LARGE=${BENCH_RUNS_LARGE:-3}
RUNS_START=${BENCH_RUNS_START:-9}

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

# run_tool TOOL MODE DSN SQL: one run of TOOL; adds its sample unless WARM is 1.
run_tool() {
  local tool=$1 mode=$2 dsn=$3 sql=$4 out=/dev/null in=/dev/null
  local user=$QUERIST_TEST_USER pass=$QUERIST_TEST_PASSWORD
  [ "$mode" != file ] || out=$WORK/$tool.txt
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
    isql) timed "$WORK/sql" "$out" isql -b "$dsn" "$user" "$pass" ;;
    isqlx) timed "$WORK/sql" "$out" isql -b -x0x09 -e "$dsn" "$user" "$pass" ;;
  esac || { bench_say "$tool failed on $dsn ($mode): $(head -c 300 "$WORK/stderr")"; return 1; }
  [ "$WARM" -eq 1 ] && return 0
  TIMES[$tool]+="$ELAPSED "
  [ "${PEAK[$tool]:-0}" -ge "$KB" ] || PEAK[$tool]=$KB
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
# results log in log mode).
check_rows() {
  local q f=$2
  case $1 in
    file) q=$(grep -c "^'" "$WORK/querist.txt" || true) f=$(grep -c '' "$WORK/floor.txt" || true) ;;
    log) q=$(grep -c "^'" "$WORK/querist.log" || true) ;;
    *) return 0 ;;
  esac
  [ "$q" = "$2" ] && [ "$f" = "$2" ] && return 0
  bench_say "row count mismatch in $1 mode: expected $2, querist $q, floor $f"
  return 1
}

# measure ENGINE ROWS MODE SQL RUNS TOOLS...: alternates the tools over one
# warm-up and RUNS measured runs; prints one table row.
measure() {
  local engine=$1 rows=$2 mode=$3 sql=$4 runs=$5 dsn i tool
  shift 5
  dsn=$(bench_dsn "$engine")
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

# row ENGINE ROWS MODE: prints the table row of the samples in TIMES and PEAK.
row() {
  local q f i x plain="-" qk fk diff="-"
  q=$(med_of querist) f=$(med_of floor) i=$(med_of isql) x=$(med_of isqlx)
  qk=$(peak_of querist) fk=$(peak_of floor)
  [ "$3" != null ] || PLAIN[$1.$2]=$q
  [ "$3" != log ] || plain=$(ratio "$q" "${PLAIN[$1.$2]:--}")
  [ "$fk" = - ] || diff=$(awk -v a="$qk" -v b="$fk" 'BEGIN { printf "%.1f", (a - b) / 1024 }')
  printf '%-6s %8s %-5s %8s %8s %8s %8s %7s %7s %7s %7s %7s %7s %7s %7s\n' \
    "$1" "$2" "$3" "$q" "$f" "$i" "$x" "$(ratio "$q" "$f")" "$(ratio "$q" "$i")" \
    "$(ratio "$q" "$x")" "$plain" "$(mib "$qk")" "$(mib "$fk")" "$(mib "$(peak_of isql)")" "$diff" \
    >>"$WORK/table"
}

main() {
  local engine rows table runs
  bench_build
  bench_servers
  command -v isql >/dev/null || { bench_say "isql not installed"; return 1; }
  WORK=$BENCH_DATA/run
  mkdir -p "$WORK"
  : >"$WORK/table"
  for engine in $BENCH_ENGINES; do
    measure "$engine" - start "select 1" "$RUNS_START" querist floor isql
    for rows in $SIZES; do
      table=$(bench_table "$engine" "$rows")
      runs=$RUNS
      [ "$rows" -lt 1000000 ] || runs=$RUNS_LARGE
      measure "$engine" "$rows" null "select * from $table" "$runs" querist floor isql isqlx
      measure "$engine" "$rows" file "select * from $table" "$runs" querist floor isql isqlx
      measure "$engine" "$rows" log "select * from $table" "$runs" querist
    done
  done
  echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
  echo "# medians of $RUNS runs ($RUNS_LARGE from 1M rows, $RUNS_START for start) after one warm-up; seconds, MiB"
  printf '%-6s %8s %-5s %8s %8s %8s %8s %7s %7s %7s %7s %7s %7s %7s %7s\n' engine rows mode \
    querist floor isql isqlx q/floor q/isql q/isqlx q/plain q_MiB f_MiB i_MiB q-floor
  cat "$WORK/table"
}

main "$@"
