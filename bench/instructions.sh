#!/usr/bin/env bash
# Counts the client instructions per row of the tool and of the floor program
# under callgrind and prints one table.
#
#   bench/instructions.sh
#
# Per row = (Ir of a 100k-row run - Ir of a 10k-row run) / 90000, which takes
# the log-in, the driver's loading and the log-out out of the figure. Both runs
# write to /dev/null; each is run BENCH_IR_RUNS times (default 3) and its
# smallest count taken. The counts are of the whole client process (tool or
# floor, driver manager, driver), not of the server. Settings: BENCH_BUILD,
# BENCH_DATA, BENCH_ENGINES (see common.sh). The callgrind files stay in
# BENCH_DATA/callgrind for callgrind_annotate.
set -euo pipefail
export LC_ALL=C

# shellcheck source=common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SMALL=10000
LARGE=100000
RUNS=${BENCH_IR_RUNS:-3}

# ir FILE: prints the total instruction count of a callgrind output file.
ir() {
  awk '/^(summary|totals):/ { n = $2 } END { if (n == "") exit 1; print n }' "$1"
}

# ir_least TOOL ENGINE ROWS: the smallest count of the runs of TOOL. A run
# can pay for more than its rows: a log-in the driver had to repeat (seen
# with psqlODBC when many runs start at once) costs tens of millions.
ir_least() {
  local run n least=""
  for run in $(seq "$RUNS"); do
    n=$(ir "$CG/$1-$2-$3-$run.out")
    if [ -z "$least" ] || [ "$n" -lt "$least" ]; then least=$n; fi
  done
  echo "$least"
}

# count TOOL ENGINE ROWS RUN: runs TOOL under callgrind on bench_rows_ROWS of
# ENGINE, output to /dev/null; leaves BENCH_DATA/callgrind/TOOL-ENGINE-ROWS-RUN.out.
count() {
  local tool=$1 engine=$2 rows=$3 run=$4 dsn table out cmd
  dsn=$(bench_dsn "$engine")
  table=$(bench_table "$engine" "$rows")
  out=$CG/$tool-$engine-$rows-$run.out
  case $tool in
    querist) cmd=("$QUERIST" /DB "$dsn" /USER "$QUERIST_TEST_USER" /PASS "$QUERIST_TEST_PASSWORD"
                  /COMMAND "select * from $table") ;;
    floor) cmd=("$FLOOR" "$dsn" "$QUERIST_TEST_USER" "$QUERIST_TEST_PASSWORD" "select * from $table") ;;
  esac
  valgrind --tool=callgrind --callgrind-out-file="$out" "${cmd[@]}" >/dev/null 2>"$out.log" </dev/null ||
    { bench_say "$tool on $engine ($rows rows) failed; see $out.log"; return 1; }
}

main() {
  local engine tool run pids=() pid small large q f
  command -v valgrind >/dev/null || { bench_say "valgrind not installed"; return 1; }
  bench_build
  bench_servers
  CG=$BENCH_DATA/callgrind
  mkdir -p "$CG"
  for engine in $BENCH_ENGINES; do
    bench_table "$engine" "$SMALL" >/dev/null
    bench_table "$engine" "$LARGE" >/dev/null
  done
  bench_say "running callgrind (${BENCH_ENGINES// /, }; 10k and 100k rows; $RUNS runs each, in parallel)"
  for engine in $BENCH_ENGINES; do
    for tool in querist floor; do
      for run in $(seq "$RUNS"); do
        count "$tool" "$engine" "$SMALL" "$run" & pids+=($!)
        count "$tool" "$engine" "$LARGE" "$run" & pids+=($!)
      done
    done
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  printf '%-6s %-8s %14s %14s %10s %8s\n' engine tool Ir_10k Ir_100k Ir/row q/floor
  for engine in $BENCH_ENGINES; do
    f=""
    for tool in floor querist; do
      small=$(ir_least "$tool" "$engine" "$SMALL")
      large=$(ir_least "$tool" "$engine" "$LARGE")
      q=$(awk -v a="$large" -v b="$small" -v n=$((LARGE - SMALL)) 'BEGIN { printf "%.0f", (a - b) / n }')
      [ -n "$f" ] || f=$q
      printf '%-6s %-8s %14s %14s %10s %8s\n' "$engine" "$tool" "$small" "$large" "$q" \
        "$(awk -v a="$q" -v b="$f" 'BEGIN { printf "%.3f", a / b }')"
    done
  done
}

main "$@"
