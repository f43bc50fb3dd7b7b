#!/usr/bin/env bash
# Builds the Debian package of querist and proves that it works as installed:
#
#   scripts/package-test.sh [BUILD_DIR]     (default: build/package)
#
# 1. a Release build in BUILD_DIR, `cmake --install` into a scratch prefix,
#    and `cpack -G DEB`;
# 2. the package's control fields (name, version, section, the dependency on
#    the unixODBC driver manager) and its files;
# 3. lintian finds no error and no warning (what it reports and is meant so
#    is overridden in cmake/debian/lintian-overrides, each with its reason);
# 4. the package unpacked into a scratch root with `dpkg -x`: its manual page
#    renders, its bash completion completes, and its querist runs a command
#    against a SQLite data source;
# 5. as root with CI=true, the package installed for real with apt-get, so
#    that its dependencies resolve: `man -w querist` finds the page and
#    /usr/bin/querist runs the same command. A package that was not installed
#    before is removed again at the end.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(realpath -m "${1:-$ROOT/build/package}")
# shellcheck source=odbc-drivers.sh
. "$ROOT/scripts/odbc-drivers.sh"

say() { echo "package-test: $*"; }
fail() { echo "package-test: FAILED: $*" >&2; exit 1; }

SCRATCH=$(mktemp -d)
INSTALLED_HERE=0
cleanup() {
  if [ "$INSTALLED_HERE" = 1 ]; then
    env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=300 querist >/dev/null ||
      echo "package-test: could not remove the querist package" >&2
  fi
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

# quiet LOG CMD...: runs CMD with its output in LOG, shown only when it fails.
quiet() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    fail "$* (output above)"
  fi
}

# expected_report: what `querist /DB querist_package /COMMAND "select 1"` prints,
# with the timing masked as T and, in the column lines, the width and types
# (which the driver chooses) masked as "...".
expected_report() {
  local header line
  header="                     Name      Index      Width Type  XLT Description"
  line="                        1 [ 1 of  1] ..."
  printf '%s\n' "Logging into 'querist_package' using account ''..." "" ":CMD BEGIN:" "select 1" \
    ":CMD END:" "$header" "$line" "$header" "$line" "'1' " "" ":CMD PROCESSED IN T SECS:"
}

# run_against_sqlite PROGRAM: PROGRAM runs "select 1" on a fresh SQLite data
# source and must print the exact report and end with status 0.
run_against_sqlite() {
  local program=$1 dir driver status=0
  dir=$(mktemp -d "$SCRATCH/dsn.XXXXXX")
  driver=$(odbc_driver sqlite) || fail "no SQLite ODBC driver is installed (libsqliteodbc)"
  printf '[querist_package]\nDriver = %s\nDatabase = %s/demo.db\nStepAPI = 1\n' "$driver" "$dir" >"$dir/odbc.ini"
  ODBCINI=$dir/odbc.ini "$program" /DB querist_package /COMMAND "select 1" >"$dir/out" 2>&1 </dev/null ||
    status=$?
  sed -E -e 's/^:CMD PROCESSED IN [0-9]+\.[0-9]{2} SECS:$/:CMD PROCESSED IN T SECS:/' \
    -e 's/^( {24}1 \[ 1 of  1\]) +[0-9]+ +-?[0-9]+ +[0-9]+ [A-Za-z ]+$/\1 .../' "$dir/out" >"$dir/masked"
  if ! diff -u --label expected --label "$program" <(expected_report) "$dir/masked" >&2; then
    fail "$program printed another report (above)"
  fi
  [ "$status" = 0 ] || fail "$program ended with status $status after a successful command"
  say "$program ran a command on SQLite"
}

# check_page MAN-ARGS...: `man MAN-ARGS` shows the querist manual page.
check_page() {
  local text
  text=$(MANWIDTH=80 MANPAGER=cat man "$@" 2>&1) || fail "man $*: $text"
  grep -q 'querist - run SQL commands against an ODBC data source' <<<"$text" ||
    fail "man $* does not show the querist manual page"
}

# ---- 1. build, install into a prefix, package ----
say "Release build in $BUILD"
quiet "$SCRATCH/configure.log" cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQUERIST_TESTS=OFF
quiet "$SCRATCH/build.log" cmake --build "$BUILD" -j "$(nproc)"
quiet "$SCRATCH/install.log" cmake --install "$BUILD" --prefix "$SCRATCH/prefix"
[ -x "$SCRATCH/prefix/bin/querist" ] || fail "cmake --install put no querist into bin"
[ -f "$SCRATCH/prefix/share/man/man1/querist.1.gz" ] || fail "cmake --install put no page into share/man/man1"
[ -f "$SCRATCH/prefix/share/bash-completion/completions/querist" ] ||
  fail "cmake --install put no bash completion into share/bash-completion/completions"
rm -f "$BUILD"/querist_*.deb
quiet "$SCRATCH/cpack.log" cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$BUILD"
debs=("$BUILD"/querist_*.deb)
if [ ${#debs[@]} != 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "cpack made no single querist_*.deb in $BUILD"
fi
DEB=${debs[0]}
say "built $(basename "$DEB")"

# ---- 2. what the package declares and holds ----
# The version is the newest changelog entry's, whose upstream part is the
# one the program prints with --version.
version=$("$BUILD/querist" --version </dev/null | sed -n 's/^.* version \([^ ]*\) (.*$/\1/p') || true
[ -n "$version" ] || fail "the built querist prints no version with --version"
package_version=$(dpkg-parsechangelog -l "$ROOT/cmake/debian/changelog" -S Version)
[ "${package_version%-*}" = "$version" ] ||
  fail "the changelog's newest entry is $package_version, the program says $version"
field() { dpkg-deb -f "$DEB" "$1"; }
[ "$(field Package)" = querist ] || fail "Package is '$(field Package)', not querist"
[ "$(field Version)" = "$package_version" ] ||
  fail "Version is '$(field Version)', the changelog says $package_version"
[ "$(field Section)" = database ] || fail "Section is '$(field Section)', not database"
grep -Eq '(^|, )libodbc2( |,|$)' <<<"$(field Depends)" ||
  fail "Depends does not name the driver manager libodbc2: '$(field Depends)'"
contents=$(dpkg-deb -c "$DEB")
for path in ./usr/bin/querist ./usr/share/man/man1/querist.1.gz \
  ./usr/share/bash-completion/completions/querist ./usr/share/doc/querist/copyright \
  ./usr/share/doc/querist/changelog.Debian.gz ./usr/share/lintian/overrides/querist; do
  grep -q " $path\$" <<<"$contents" || fail "the package holds no $path"
done
say "control fields and files are right (Depends: $(field Depends))"

# ---- 3. lintian ----
command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh installs it)"
if ! lintian --fail-on error,warning "$DEB" >"$SCRATCH/lintian.log" 2>&1; then
  cat "$SCRATCH/lintian.log" >&2
  fail "lintian reports errors or warnings (above)"
fi
say "lintian reports no error and no warning"

# ---- 4. unpacked into a scratch root ----
dpkg -x "$DEB" "$SCRATCH/root"
check_page -l "$SCRATCH/root/usr/share/man/man1/querist.1.gz"
quiet "$SCRATCH/completion.log" bash "$ROOT/tests/e2e/completion-test.sh" \
  "$SCRATCH/root/usr/share/bash-completion/completions/querist"
run_against_sqlite "$SCRATCH/root/usr/bin/querist"

# ---- 5. installed for real ----
if [ "$(id -u)" != 0 ] || [ "${CI-}" != true ]; then
  say "installing for real needs root and CI=true; done with the scratch root"
  exit 0
fi
was_installed=0
dpkg -s querist >/dev/null 2>&1 && was_installed=1
quiet "$SCRATCH/apt.log" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=300 "$DEB"
[ "$was_installed" = 1 ] || INSTALLED_HERE=1
[ "$(dpkg-query -W -f='${Version}' querist)" = "$package_version" ] ||
  fail "dpkg does not list querist $package_version as installed"
page=$(man -w querist) || fail "man -w querist finds no page after the install"
[ "$page" = /usr/share/man/man1/querist.1.gz ] || fail "man -w querist answers $page"
check_page querist
run_against_sqlite /usr/bin/querist
say "the installed package runs; all checks passed"
