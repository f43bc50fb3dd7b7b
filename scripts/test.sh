#!/usr/bin/env bash
# The whole test suite: installs what is missing, starts private PostgreSQL
# and MariaDB servers on loopback, and runs ctest in three builds against
# them (normal, address/undefined sanitizers, memory tracking), builds the
# Debian package with dpkg-buildpackage, checks it and runs the tool from it
# (scripts/package-test.sh), then
# makes a short bounded run of every fuzz target when clang is there. Every
# stage runs even when an earlier one failed; a summary at the end lists them
# all, and the exit code is non-zero when any failed.
#
#   scripts/test.sh                 everything
#   FUZZ_SECONDS=60 scripts/test.sh longer fuzz runs (default 20 per target)
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
SUMMARY=()
FAILED=0

# note STAGE RESULT [DETAIL]: records one line of the summary; FAIL marks the run failed.
note() {
  SUMMARY+=("$(printf '%-28s %-5s %s' "$1" "$2" "${3:-}")")
  [ "$2" != FAIL ] || FAILED=1
  echo "==== $1: $2 ${3:-}"
}

# build NAME ARGS...: configures and builds build/NAME with the cmake ARGS;
# the output goes to build/NAME.log and is shown when the build fails.
build() {
  local name=$1 dir=$ROOT/build/$1 log=$ROOT/build/$1.log
  shift
  echo "==== build $name"
  mkdir -p "$ROOT/build"
  if cmake -S "$ROOT" -B "$dir" "$@" >"$log" 2>&1 && cmake --build "$dir" -j "$JOBS" >>"$log" 2>&1; then
    note "build $name" PASS
    return 0
  fi
  cat "$log"
  note "build $name" FAIL "(log: build/$name.log)"
  return 1
}

# run_ctest NAME [VAR=VALUE...]: runs every test of build/NAME with the given
# variables set; the summary gets ctest's count.
run_ctest() {
  local name=$1 dir=$ROOT/build/$1 log=$ROOT/build/$1-ctest.log counts skipped
  shift
  echo "==== ctest $name"
  (cd "$dir" && env "$@" ctest --output-on-failure --no-tests=ignore -j "$JOBS") 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  counts=$(grep -E 'tests passed|No tests were found' "$log" | tail -n 1)
  skipped=$(grep -c -E '^[[:space:]]*[0-9]+ - .*\(Skipped\)$' "$log")
  [ "$skipped" -eq 0 ] || counts+=" ($skipped skipped)"
  if [ "$rc" -eq 0 ]; then
    note "ctest $name" PASS "${counts:-}"
  else
    note "ctest $name" FAIL "${counts:-ctest exit code $rc}"
  fi
}

# fuzz_targets: prints the fuzz_* targets the fuzz build defines.
fuzz_targets() {
  cmake --build "$ROOT/build/fuzz" --target help 2>/dev/null |
    sed -n 's/^\.\.\. \(fuzz_[A-Za-z0-9_]*\).*/\1/p' | sort -u
}

# run_fuzz: builds the fuzz targets with clang and runs each for FUZZ_SECONDS,
# with its dictionary tests/fuzz/NAME.dict and its seeds tests/fuzz/corpus/NAME
# when they exist.
run_fuzz() {
  local targets t corpus log exe extra
  if ! command -v clang++ >/dev/null; then
    note "fuzz" SKIP "(clang++ not installed)"
    return 0
  fi
  echo "==== configure fuzz"
  if ! cmake -S "$ROOT" -B "$ROOT/build/fuzz" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
      -DQUERIST_FUZZ=ON -DQUERIST_TESTS=ON >"$ROOT/build/fuzz.log" 2>&1; then
    cat "$ROOT/build/fuzz.log"
    note "build fuzz" FAIL "(log: build/fuzz.log)"
    return 0
  fi
  mapfile -t targets < <(fuzz_targets)
  if [ ${#targets[@]} -eq 0 ]; then
    note "fuzz" SKIP "(no fuzz targets yet)"
    return 0
  fi
  if ! cmake --build "$ROOT/build/fuzz" -j "$JOBS" --target "${targets[@]}" >>"$ROOT/build/fuzz.log" 2>&1; then
    cat "$ROOT/build/fuzz.log"
    note "build fuzz" FAIL "(log: build/fuzz.log)"
    return 0
  fi
  note "build fuzz" PASS "(${targets[*]})"
  for t in "${targets[@]}"; do
    corpus=$WORK/corpus-$t
    log=$ROOT/build/fuzz-$t.log
    mkdir -p "$corpus"
    echo "==== fuzz $t (${FUZZ_SECONDS} s)"
    exe=$(find "$ROOT/build/fuzz" -type f -name "$t" -perm -u+x | head -n 1)
    if [ -z "$exe" ]; then
      note "fuzz $t" FAIL "(binary not found)"
      continue
    fi
    extra=()
    [ ! -f "$ROOT/tests/fuzz/$t.dict" ] || extra+=(-dict="$ROOT/tests/fuzz/$t.dict")
    extra+=("$corpus")
    [ ! -d "$ROOT/tests/fuzz/corpus/$t" ] || extra+=("$ROOT/tests/fuzz/corpus/$t")
    if "$exe" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$ROOT/build/fuzz-$t-" "${extra[@]}" >"$log" 2>&1; then
      note "fuzz $t" PASS "($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs)"
    else
      tail -n 60 "$log"
      note "fuzz $t" FAIL "(log: build/fuzz-$t.log; input saved as build/fuzz-$t-*)"
    fi
  done
}

# run_package: builds the Debian package in build/package, checks it and runs
# querist from it (as root with CI=true also installed for real); the summary
# gets the test's last line, which says how far it went, and the stage's
# time. The output goes to build/package.log and is shown when the test fails.
run_package() {
  local log=$ROOT/build/package.log start=$SECONDS
  echo "==== package"
  if bash "$ROOT/scripts/package-test.sh" "$ROOT/build/package" >"$log" 2>&1; then
    note "package" PASS "($(tail -n 1 "$log" | sed 's/^package-test: //'); $((SECONDS - start)) s)"
  else
    cat "$log"
    note "package" FAIL "(log: build/package.log)"
  fi
}

# servers_stop: the exit trap; stops the servers and removes the work directory.
servers_stop() {
  bash "$ROOT/scripts/test-servers.sh" stop "$WORK" || true
  rm -rf "$WORK"
}

print_summary() {
  local line
  echo
  echo "================ QUERIST test summary ================"
  for line in "${SUMMARY[@]}"; do echo "$line"; done
  if [ "$FAILED" -eq 0 ]; then echo "RESULT: PASS"; else echo "RESULT: FAIL"; fi
}

bash "$ROOT/scripts/install-deps.sh" || { echo "test: installing the dependencies failed" >&2; exit 1; }

WORK=$(mktemp -d /tmp/querist-test.XXXXXX)  # /tmp: the server users must reach it
trap servers_stop EXIT
trap 'exit 130' INT TERM
if ! bash "$ROOT/scripts/test-servers.sh" start "$WORK"; then
  note "servers" FAIL
  print_summary
  exit 1
fi
# shellcheck source=/dev/null
. "$WORK/env"
if [ -n "${QUERIST_PG_DSN:-}" ] && [ -n "${QUERIST_MY_DSN:-}" ]; then
  note "servers" PASS "(PostgreSQL, MariaDB)"
else
  note "servers" SKIP "(only: SQLite ${QUERIST_PG_DSN:+PostgreSQL} ${QUERIST_MY_DSN:+MariaDB}; the others' tests skip)"
fi

if build test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUERIST_TESTS=ON; then
  run_ctest test
fi

# Leak reports need full stacks to tell the drivers' own leaks (suppressed)
# from ours, hence the slow unwinder.
if build asan -DCMAKE_BUILD_TYPE=Debug -DQUERIST_SANITIZE=ON -DQUERIST_TESTS=ON; then
  run_ctest asan "ASAN_OPTIONS=${ASAN_OPTIONS:-fast_unwind_on_malloc=0}" \
    "LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/scripts/lsan-drivers.supp:print_suppressions=0}" \
    "UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fi

if build memtrack -DCMAKE_BUILD_TYPE=Debug -DQUERIST_MEMTRACK=ON -DQUERIST_TESTS=ON; then
  run_ctest memtrack
fi

run_package

run_fuzz

print_summary
exit "$FAILED"
