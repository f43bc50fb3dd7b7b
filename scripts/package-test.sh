#!/usr/bin/env bash
# Builds the Debian package of querist as Debian builds it, and proves that
# it is built right and works as installed:
#
#   scripts/package-test.sh [BUILD_DIR]     (default: build/package)
#
# 1. the source tree (the files git knows of, as they are in the work tree)
#    copied to BUILD_DIR/a/querist and built there with `dpkg-buildpackage
#    -us -uc`, in an environment as bare as a build daemon's: the source
#    package, the package and its -dbgsym package. Both builds take the
#    nocheck profile: the tests ran in the suite's own builds already, and
#    building them again with the package's flags would cost more than the
#    whole rest of this test. `cmake --install` of that build tree into a
#    scratch prefix installs the program, its manual page and its completion,
#    and nothing else;
# 2. a second copy under another path, with fresh file times, built after it
#    (the package alone) with another umask, time zone and locale: both
#    packages must come out bit for bit the same, every file in them dated by
#    the changelog's newest entry;
# 3. the package's control fields and its files, exactly; the -dbgsym package
#    holds the debug symbols under the binary's build id;
# 4. lintian, pedantic, reports nothing from info level up (what it reports
#    and is meant so would be overridden in debian/, each with its reason);
#    blhc finds every compiler and linker call of the build log hardened;
#    hardening-check finds the binary hardened; it has no .comment section;
# 5. the package unpacked into a scratch root with `dpkg -x`: its manual page
#    renders, its bash completion completes, and its querist runs a command
#    against a SQLite data source;
# 6. as root with CI=true, the package installed for real with apt-get, so
#    that its dependencies resolve: `man -w querist` finds the page, the
#    completion completes and /usr/bin/querist runs the same command. A
#    package that was not installed before is removed again with apt-get
#    remove, which must leave none of its files behind.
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
    fail "$* (output above; log: $log)"
  fi
}

# copy_source DIR: the files of the source tree that git knows of (committed
# or not; ignored ones left out), as they are in the work tree, into DIR.
copy_source() {
  mkdir -p "$1"
  git -C "$ROOT" ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
    if [ -e "$ROOT/$file" ]; then printf '%s\0' "$file"; fi
  done | tar -C "$ROOT" --null -T - -cf - | tar -C "$1" -xf -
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

# check_completion FILE: the completion test passes with the completion FILE.
check_completion() {
  quiet "$SCRATCH/completion.log" bash "$ROOT/tests/e2e/completion-test.sh" "$1"
  say "the completion $1 completes, also after a redirection"
}

for tool in dpkg-buildpackage lintian blhc hardening-check git; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done
package_version=$(dpkg-parsechangelog -l "$ROOT/debian/changelog" -S Version)
package_time=$(dpkg-parsechangelog -l "$ROOT/debian/changelog" -S Timestamp)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
DEB=querist_${package_version}_$arch.deb
DBGSYM=querist-dbgsym_${package_version}_$arch.deb

# ---- 1. the source package and the package ----
# Both builds run in an environment as bare as a build daemon's, none of the
# test servers' variables or the user's and a home that does not exist, with
# the nocheck option (and profile, as that option asks for).
BARE=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/nonexistent DEB_BUILD_OPTIONS=nocheck)
rm -rf "$BUILD"
A=$BUILD/a/querist
copy_source "$A"
say "dpkg-buildpackage in $A"
start=$SECONDS
quiet "$BUILD/a/build.log" "${BARE[@]}" LANG=C.UTF-8 TZ=UTC bash -c \
  'cd "$1" && umask 0022 && exec dpkg-buildpackage -us -uc -Pnocheck' - "$A"
build_seconds=$((SECONDS - start))
for file in "querist_$package_version.dsc" "querist_$package_version.tar.xz" "$DEB" "$DBGSYM"; do
  [ -f "$BUILD/a/$file" ] || fail "dpkg-buildpackage made no $file"
done
say "built $DEB, $DBGSYM and the source package in $build_seconds s"

quiet "$SCRATCH/install.log" cmake --install "$A/obj-$(dpkg-architecture -q DEB_HOST_GNU_TYPE)" --prefix "$SCRATCH/prefix"
installed=$(cd "$SCRATCH/prefix" && find . ! -type d | sort)
expected=$(printf '%s\n' ./bin/querist ./share/bash-completion/completions/querist \
  ./share/man/man1/querist.1.gz)
[ "$installed" = "$expected" ] || fail "cmake --install installed"$'\n'"$installed"$'\n'"not"$'\n'"$expected"
say "cmake --install installs the program, its manual page and its completion"

# ---- 2. a second build elsewhere, later: the same packages ----
B=$BUILD/b/elsewhere/source
copy_source "$B"
find "$B" -exec touch {} +
say "dpkg-buildpackage in $B"
start=$SECONDS
quiet "$BUILD/b/build.log" "${BARE[@]}" LC_ALL=C TZ=Pacific/Kiritimati bash -c \
  'cd "$1" && umask 0002 && exec dpkg-buildpackage -us -uc -b -Pnocheck' - "$B"
second_seconds=$((SECONDS - start))
for file in "$DEB" "$DBGSYM"; do
  cmp "$BUILD/a/$file" "$BUILD/b/elsewhere/$file" || fail "the two builds of $file differ"
  dates=$(dpkg-deb --fsys-tarfile "$BUILD/a/$file" | tar -t -v --numeric-owner --full-time --utc |
    awk '{ print $4 " " $5 }' | sort -u)
  [ "$dates" = "$(date -u -d "@$package_time" '+%Y-%m-%d %H:%M:%S')" ] ||
    fail "the files of $file are not all dated by the changelog: $dates"
done
say "the second build ($second_seconds s) made the same $DEB and $DBGSYM, bit for bit"

# ---- 3. what the package declares and holds ----
DEB=$BUILD/a/$DEB
DBGSYM=$BUILD/a/$DBGSYM
dpkg -x "$DEB" "$SCRATCH/root"
version=$("$SCRATCH/root/usr/bin/querist" --version </dev/null | sed -n 's/^.* version \([^ ]*\) (.*$/\1/p') ||
  true
[ "$version" = "$package_version" ] ||
  fail "the changelog's newest entry is $package_version, the program says '$version'"
field() { dpkg-deb -f "$DEB" "$1"; }
[ "$(field Package)" = querist ] || fail "Package is '$(field Package)', not querist"
[ "$(field Version)" = "$package_version" ] ||
  fail "Version is '$(field Version)', the changelog says $package_version"
[ "$(field Section)" = database ] || fail "Section is '$(field Section)', not database"
grep -Eq '(^|, )libodbc2( |,|$)' <<<"$(field Depends)" ||
  fail "Depends does not name the driver manager libodbc2: '$(field Depends)'"
[ "$(field Recommends)" = odbcinst ] || fail "Recommends is '$(field Recommends)', not odbcinst"
[ "$(field Suggests)" = "libsqliteodbc | odbc-postgresql | odbc-mariadb" ] ||
  fail "Suggests is '$(field Suggests)', not the three drivers"
contents=$(dpkg-deb -c "$DEB" | awk '$1 !~ /^d/ { print $6 }' | sort)
expected=$(printf '%s\n' ./usr/bin/querist ./usr/share/bash-completion/completions/querist \
  ./usr/share/doc/querist/changelog.gz ./usr/share/doc/querist/copyright ./usr/share/man/man1/querist.1.gz)
[ "$contents" = "$expected" ] || fail "the package holds"$'\n'"$contents"$'\n'"not"$'\n'"$expected"
build_id=$(readelf -n "$SCRATCH/root/usr/bin/querist" | sed -n 's/^ *Build ID: *//p')
[ -n "$build_id" ] || fail "the binary has no build id"
grep -q " ./usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug\$" <<<"$(dpkg-deb -c "$DBGSYM")" ||
  fail "$(basename "$DBGSYM") holds no debug symbols for build id $build_id"
say "control fields and files are right (Depends: $(field Depends))"

# ---- 4. lintian, blhc, hardening-check ----
if ! lintian --pedantic --display-info --fail-on error,warning,info,pedantic \
    "$BUILD/a/querist_${package_version}_$arch.changes" >"$SCRATCH/lintian.log" 2>&1; then
  cat "$SCRATCH/lintian.log" >&2
  fail "lintian reports something (above)"
fi
say "lintian reports nothing, pedantic tags included"
# PIE is the compiler's default on Debian, so blhc looks for its flags only
# when told to; hardening-check finds it in the binary below.
quiet "$SCRATCH/blhc.log" blhc --bindnow "$BUILD/a/build.log"
say "blhc finds every compiler and linker call hardened"
# Debian 12's build flags ask for no control-flow protection.
quiet "$SCRATCH/hardening.log" hardening-check --nocfprotection "$SCRATCH/root/usr/bin/querist"
! grep -q ' \.comment ' <<<"$(readelf -S -W "$SCRATCH/root/usr/bin/querist")" || fail "the binary has a .comment section"
say "hardening-check: $(grep -c ': yes' "$SCRATCH/hardening.log") of its checks yes, none failed; no .comment section"

# ---- 5. unpacked into a scratch root ----
check_page -l "$SCRATCH/root/usr/share/man/man1/querist.1.gz"
check_completion "$SCRATCH/root/usr/share/bash-completion/completions/querist"
run_against_sqlite "$SCRATCH/root/usr/bin/querist"

# ---- 6. installed for real ----
if [ "$(id -u)" != 0 ] || [ "${CI-}" != true ]; then
  say "installing for real needs root and CI=true; done with the scratch root (builds: $build_seconds s and $second_seconds s)"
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
check_completion /usr/share/bash-completion/completions/querist
run_against_sqlite /usr/bin/querist
if [ "$INSTALLED_HERE" = 1 ]; then
  quiet "$SCRATCH/remove.log" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=300 querist
  INSTALLED_HERE=0
  [ "$(dpkg-query -W -f='${db:Status-Status}' querist 2>/dev/null)" != installed ] ||
    fail "dpkg still lists querist as installed after apt-get remove"
  for path in $contents; do
    [ ! -e "${path#.}" ] || fail "apt-get remove left ${path#.} behind"
  done
  [ ! -e /usr/share/doc/querist ] || fail "apt-get remove left /usr/share/doc/querist behind"
  say "apt-get remove left none of the package's files behind"
fi
say "the installed package runs; all checks passed (builds: $build_seconds s and $second_seconds s)"
