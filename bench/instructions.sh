#!/usr/bin/env bash
# Counts client instructions under callgrind and prints three tables: per row
# of a large result (the tool against the floor, the conforming row limit,
# the block limit and the cheapest ODBC program), per row of a 200-column
# result, and per command of a piped script (the tool against isql, the
# engine's own client and the cheapest program).
#
#   bench/instructions.sh
#
# Rows: every program runs on bench_rows_10000 and bench_rows_100000 to
# /dev/null; per row = (Ir of the 100k run - Ir of the 10k run) / 90000, which
# takes the log-in, the driver's loading and the log-out out of the figure.
# own/row is the same difference without the calls the program makes into the
# driver manager (their cost, driver included, is counted from the callgrind
# call graph): the program's own code and the C library calls it makes.
# Programs: floor (text binding, bench/floor.cpp), limit (the tool's binding
# and report, one row per SQLFetch, bench/limit.cpp), limit-rN (the same with
# blocks of N rows through SQL_ATTR_ROW_ARRAY_SIZE), cheap (bench/cheap.cpp:
# blocks of 1,000, the driver's cheapest C types, nothing written),
# cheap-text and cheap-typed (the same with every column as text, and with
# every column as its own C type, which shows which types are the cheapest)
# and querist. Before counting, each limit variant's report of the 10k table
# is compared with the tool's byte for byte (cmp, the timing figure aside).
# q/limit is a program over limit, q/block over the least of the limit-rN,
# q/cheap over cheap.
#
# Wide rows: the largest block limit, cheap and querist on bench_wide_1000 and
# bench_wide_10000 (200 columns); per row = (Ir(10k) - Ir(1k)) / 9000, each
# counted BENCH_IR_RUNS_WIDE times (default 1).
#
# Scripts: querist (its prompt reading standard input), `isql -b`, the
# native client (sqlite3, psql, mariadb, where installed) and cheap run
# scripts of 100 and 1000 commands `select 1 as v /* ... */;` of each line
# length; per command = (Ir(1000) - Ir(100)) / 900; sys/line is (calls(200) -
# calls(100)) / 100 of the system calls strace counts; -cheap is a client's
# instructions per command above cheap's.
#
# Each callgrind run is made BENCH_IR_RUNS times (default 3) and its smallest
# count taken; BENCH_JOBS (default 6) runs go at once. Settings: BENCH_BUILD,
# BENCH_DATA, BENCH_ENGINES (see common.sh); BENCH_BLOCKS (block sizes,
# default "10 20 50 100"); BENCH_SCRIPT_BYTES (line lengths with the newline,
# default "27 1024 5120"); BENCH_SCRIPTS=0 leaves the script table out,
# BENCH_WIDE=0 the wide one. The callgrind files stay in BENCH_DATA/callgrind
# for callgrind_annotate.
set -euo pipefail
export LC_ALL=C

# shellcheck source=common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SMALL=10000
LARGE=100000
LINES_SMALL=100
LINES_LARGE=1000
SYS_LARGE=200  # strace slows a system call down a hundredfold: fewer lines
WIDE_SMALL=1000
WIDE_LARGE=10000
RUNS=${BENCH_IR_RUNS:-3}
RUNS_WIDE=${BENCH_IR_RUNS_WIDE:-1}
WIDE=${BENCH_WIDE:-1}
JOBS=${BENCH_JOBS:-6}
BLOCKS=${BENCH_BLOCKS:-10 20 50 100}
SCRIPT_BYTES=${BENCH_SCRIPT_BYTES:-27 1024 5120}
SCRIPTS=${BENCH_SCRIPTS:-1}

# counts FILE PROGRAM: prints the total instruction count of a callgrind
# output file and the part of it spent in calls PROGRAM made into the driver
# manager. Object and function names are compressed as "(id) name" on first
# use; a call's callee object is its cob= line, or the caller's own object.
counts() {
  awk -v prog="$2" '
    function obj(entry,   id, name) {
      id = entry; sub(/\).*/, "", id); sub(/^\(/, "", id)
      name = entry; if (sub(/^\([0-9]+\) /, "", name)) names[id] = name
      return names[id]
    }
    /^ob=/ { cur = obj(substr($0, 4)); next }
    /^cob=/ { callee = obj(substr($0, 5)); next }
    /^calls=/ { call = 1; next }
    call { if (callee == "") callee = cur
           if (cur == prog && callee ~ /\/libodbc\.so/) dm += $2
           call = 0; callee = ""; next }
    /^(summary|totals):/ { total = $2 }
    END { if (total == "") exit 1; printf "%d %d\n", total, dm }' "$1"
}

# least NAME [RUNS]: the smallest "total dm" pair of the runs of NAME (by
# total). A run can pay for more than its work: a log-in the driver had to
# repeat (seen with psqlODBC when many runs start at once) costs tens of
# millions.
least() {
  local run pair best="" n
  for run in $(seq "${2:-$RUNS}"); do
    pair=$(counts "$CG/$1-$run.out" "$(cat "$CG/$1-$run.prog")")
    n=${pair% *}
    if [ -z "$best" ] || [ "$n" -lt "${best% *}" ]; then best=$pair; fi
  done
  echo "$best"
}

# spawn CMD...: runs CMD in the background once fewer than JOBS runs are going.
spawn() {
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
  "$@" &
}

# row_cmd PROGRAM ENGINE TABLE: sets CMD to the command line of PROGRAM on
# TABLE of ENGINE.
row_cmd() {
  local dsn sql="select * from $3" user=$QUERIST_TEST_USER pass=$QUERIST_TEST_PASSWORD
  dsn=$(bench_dsn "$2")
  case $1 in
    querist) CMD=("$QUERIST" /DB "$dsn" /USER "$user" /PASS "$pass" /COMMAND "$sql") ;;
    floor) CMD=("$FLOOR" "$dsn" "$user" "$pass" "$sql") ;;
    limit) CMD=("$LIMIT" "$dsn" "$user" "$pass" "$sql") ;;
    limit-r*) CMD=("$LIMIT" -r "${1#limit-r}" "$dsn" "$user" "$pass" "$sql") ;;
    cheap) CMD=("$CHEAP" -t "$(bench_cheap_types "$2")" "$dsn" "$user" "$pass" "$sql") ;;
    cheap-text) CMD=("$CHEAP" -t all "$dsn" "$user" "$pass" "$sql") ;;
    cheap-typed) CMD=("$CHEAP" -t none "$dsn" "$user" "$pass" "$sql") ;;
  esac
}

# grind NAME IN CMD...: runs CMD under callgrind with stdin IN and stdout to
# /dev/null; leaves CG/NAME.out and, in CG/NAME.prog, the program's path. A
# run that fails (a log-in can time out under callgrind when many runs start
# at once) is tried again, twice; a third failure leaves CG/NAME.failed.
grind() {
  local name=$1 in=$2
  shift 2
  readlink -f "$(command -v "$1")" >"$CG/$name.prog"
  rm -f "$CG/$name.failed"
  for _ in 1 2 3; do
    valgrind --tool=callgrind --callgrind-out-file="$CG/$name.out" "$@" <"$in" >/dev/null \
      2>"$CG/$name.log" && return 0
  done
  bench_say "$name failed; see $CG/$name.log"
  : >"$CG/$name.failed"
}

# grind_rows ENGINE TABLE SMALL LARGE RUNS PROGRAMS: starts RUNS callgrind
# runs of each program on TABLE_SMALL and TABLE_LARGE of ENGINE.
grind_rows() {
  local program rows run
  for program in $6; do
    for rows in "$3" "$4"; do
      row_cmd "$program" "$1" "$2_$rows"
      for run in $(seq "$5"); do spawn grind "$program-$1-$2-$rows-$run" /dev/null "${CMD[@]}"; done
    done
  done
}

# syscalls NAME IN CMD...: counts the system calls of CMD with stdin IN into CG/NAME.sys.
syscalls() {
  local name=$1 in=$2
  shift 2
  strace -f -c -o "$CG/$name.strace" "$@" <"$in" >/dev/null 2>/dev/null ||
    bench_say "$name failed under strace"
  awk '$NF == "total" { print $4 }' "$CG/$name.strace" >"$CG/$name.sys"
}

# check_reports ENGINE: fails unless every limit variant writes the tool's
# report of bench_rows_10000 byte for byte.
check_reports() {
  local program
  row_cmd querist "$1" "bench_rows_$SMALL"
  "${CMD[@]}" >"$CG/report-querist-$1.txt" </dev/null
  for program in $ROW_PROGRAMS; do
    case $program in limit*) ;; *) continue ;; esac
    row_cmd "$program" "$1" "bench_rows_$SMALL"
    "${CMD[@]}" >"$CG/report-$program-$1.txt" </dev/null
    bench_same_report "$CG/report-querist-$1.txt" "$CG/report-$program-$1.txt" ||
      { bench_say "$program's report on $1 differs from the tool's"; return 1; }
  done
}

# per LARGE SMALL N: prints (LARGE - SMALL) / N rounded.
per() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { v = sprintf("%.0f", (a - b) / n); print v == "-0" ? 0 : v }'; }

# ratio A B: A / B with three decimals, or - when B is missing.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == "" || b == 0) print "-"; else printf "%.3f", a / b }'; }

# row_table TABLE SMALL LARGE RUNS PROGRAMS: prints the per-row table of the
# programs' runs on TABLE_SMALL and TABLE_LARGE.
row_table() {
  local table=$1 small_rows=$2 large_rows=$3 runs=$4 programs=$5
  local engine program small large f limit block cheap q n=$(($3 - $2))
  printf '%-6s %-11s %12s %12s %8s %8s %8s %8s %8s %8s\n' engine program "Ir_$(kilo "$2")" \
    "Ir_$(kilo "$3")" Ir/row own/row q/floor q/limit q/block q/cheap
  for engine in $BENCH_ENGINES; do
    declare -A IR=() OWN=() SMALLS=() LARGES=()
    for program in $programs; do
      small=$(least "$program-$engine-$table-$small_rows" "$runs")
      large=$(least "$program-$engine-$table-$large_rows" "$runs")
      IR[$program]=$(per "${large% *}" "${small% *}" "$n")
      OWN[$program]=$(per $((${large% *} - ${large#* })) $((${small% *} - ${small#* })) "$n")
      SMALLS[$program]=${small% *} LARGES[$program]=${large% *}
    done
    f=${IR[floor]:-} limit=${IR[limit]:-} cheap=${IR[cheap]:-} block=""
    for program in $programs; do
      case $program in limit-r*) [ -n "$block" ] && [ "${IR[$program]}" -ge "$block" ] || block=${IR[$program]} ;; esac
    done
    for program in $programs; do
      q=${IR[$program]}
      printf '%-6s %-11s %12s %12s %8s %8s %8s %8s %8s %8s\n' "$engine" "$program" "${SMALLS[$program]}" \
        "${LARGES[$program]}" "$q" "${OWN[$program]}" "$(ratio "$q" "$f")" "$(ratio "$q" "$limit")" \
        "$(ratio "$q" "$block")" "$(ratio "$q" "$cheap")"
    done
  done
}

# kilo N: prints N in thousands with a k (10000: 10k).
kilo() { echo "$(($1 / 1000))k"; }

# script_table: prints the per-command table of the piped scripts.
script_table() {
  local engine bytes tool small large cmd i c
  printf '%-6s %5s %-8s %12s %12s %8s %8s %8s %8s %8s\n' engine bytes client Ir_100 Ir_1000 Ir/cmd \
    sys/line q/isql q/cheap -cheap
  for engine in $BENCH_ENGINES; do
    for bytes in $SCRIPT_BYTES; do
      declare -A CMDS=() SYS=()
      for tool in isql querist native cheap; do
        [ -f "$CG/script-$tool-$engine-$bytes-$LINES_LARGE-1.out" ] || continue
        small=$(least "script-$tool-$engine-$bytes-$LINES_SMALL")
        large=$(least "script-$tool-$engine-$bytes-$LINES_LARGE")
        CMDS[$tool]="$(per "${large% *}" "${small% *}" $((LINES_LARGE - LINES_SMALL))) ${small% *} ${large% *}"
        SYS[$tool]=$(awk -v a="$(cat "$CG/script-$tool-$engine-$bytes-$SYS_LARGE.sys")" \
          -v b="$(cat "$CG/script-$tool-$engine-$bytes-$LINES_SMALL.sys")" \
          -v n=$((SYS_LARGE - LINES_SMALL)) 'BEGIN { printf "%.1f", (a - b) / n }')
      done
      i=${CMDS[isql]%% *} c=${CMDS[cheap]%% *}
      for tool in isql querist native cheap; do
        [ -n "${CMDS[$tool]:-}" ] || continue
        read -r cmd small large <<<"${CMDS[$tool]}"
        printf '%-6s %5s %-8s %12s %12s %8s %8s %8s %8s %8s\n' "$engine" "$bytes" \
          "$([ "$tool" != native ] && echo "$tool" || bench_native "$engine")" "$small" "$large" "$cmd" \
          "${SYS[$tool]}" "$(ratio "$cmd" "$i")" "$(ratio "$cmd" "$c")" $((cmd - c))
      done
    done
  done
}

main() {
  local engine rows run bytes lines tool script wide_programs
  command -v valgrind >/dev/null || { bench_say "valgrind not installed"; return 1; }
  bench_build
  bench_servers
  CG=$BENCH_DATA/callgrind
  mkdir -p "$CG"
  ROW_PROGRAMS="floor limit"
  for rows in $BLOCKS; do ROW_PROGRAMS+=" limit-r$rows"; done
  ROW_PROGRAMS+=" cheap cheap-text cheap-typed querist"
  wide_programs="limit-r${BLOCKS##* } cheap querist"
  for engine in $BENCH_ENGINES; do
    bench_table "$engine" "$SMALL" >/dev/null
    bench_table "$engine" "$LARGE" >/dev/null
    [ "$WIDE" = 0 ] || { bench_wide "$engine" "$WIDE_SMALL" && bench_wide "$engine" "$WIDE_LARGE"; } >/dev/null
    check_reports "$engine"
  done
  bench_say "running callgrind (${BENCH_ENGINES// /, }; $RUNS runs each, $JOBS at once)"
  for engine in $BENCH_ENGINES; do
    grind_rows "$engine" bench_rows "$SMALL" "$LARGE" "$RUNS" "$ROW_PROGRAMS"
    [ "$WIDE" = 0 ] || grind_rows "$engine" bench_wide "$WIDE_SMALL" "$WIDE_LARGE" "$RUNS_WIDE" "$wide_programs"
    [ "$SCRIPTS" = 1 ] || continue
    for bytes in $SCRIPT_BYTES; do
      for tool in isql querist native cheap; do
        bench_script_cmd "$tool" "$engine" || continue
        for lines in "$LINES_SMALL" "$LINES_LARGE"; do
          script=$(bench_script "$bytes" "$lines")
          for run in $(seq "$RUNS"); do
            spawn grind "script-$tool-$engine-$bytes-$lines-$run" "$script" "${CMD[@]}"
          done
        done
        for lines in "$LINES_SMALL" "$SYS_LARGE"; do
          spawn syscalls "script-$tool-$engine-$bytes-$lines" "$(bench_script "$bytes" "$lines")" "${CMD[@]}"
        done
      done
    done
  done
  wait
  if compgen -G "$CG/*.failed" >/dev/null; then bench_say "some runs failed"; return 1; fi
  row_table bench_rows "$SMALL" "$LARGE" "$RUNS" "$ROW_PROGRAMS"
  if [ "$WIDE" = 1 ]; then
    echo
    row_table bench_wide "$WIDE_SMALL" "$WIDE_LARGE" "$RUNS_WIDE" "$wide_programs"
  fi
  [ "$SCRIPTS" = 1 ] || return 0
  echo
  script_table
}

main "$@"
