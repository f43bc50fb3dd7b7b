#!/usr/bin/env bash
# Installs the Debian packages QUERIST needs to build, to run its demo and to
# run its tests. Quick when everything is there: it asks dpkg first and only
# calls apt-get when something is missing. The packages' own database
# services are kept from starting; the tests start private instances.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# What the build and its tests need is the Build-Depends of debian/control,
# which apt-get build-dep installs (with build-essential): libedit-dev for
# the prompt's line editor among them. Needed besides for
# the demo and the test suite: the drivers and database servers, isql and
# odbcinst, the tools of the test servers' scripts, and for the package test
# dpkg-buildpackage (dpkg-dev), man-db to read the installed page, and
# lintian, hardening-check (devscripts) and blhc to check the package;
# tmux, the terminal emulator whose screen the prompt's drawing tests read.
REQUIRED=(
  unixodbc odbcinst libsqliteodbc sqlite3
  odbc-postgresql postgresql
  odbc-mariadb mariadb-server mariadb-client
  util-linux procps
  dpkg-dev man-db lintian devscripts blhc
  tmux
)
# Needed only for the fuzz build; the tests skip it when clang is absent.
OPTIONAL=(clang libclang-rt-14-dev)

# is_installed PKG: true when dpkg reports PKG as installed.
is_installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

# missing_of PKG...: prints the packages of the list that are not installed.
missing_of() {
  local p
  for p in "$@"; do
    is_installed "$p" || printf '%s\n' "$p"
  done
}

# build_deps_met: true when every Build-Depends of debian/control is installed.
build_deps_met() {
  command -v dpkg-checkbuilddeps >/dev/null && dpkg-checkbuilddeps "$ROOT/debian/control" 2>/dev/null
}

mapfile -t missing < <(missing_of "${REQUIRED[@]}")
mapfile -t missing_opt < <(missing_of "${OPTIONAL[@]}")
build_deps=1
build_deps_met || build_deps=0
if [ ${#missing[@]} -eq 0 ] && [ ${#missing_opt[@]} -eq 0 ] && [ "$build_deps" = 1 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root (missing: ${missing[*]} ${missing_opt[*]})" >&2; exit 1; }
  SUDO=(sudo)
fi

# A policy-rc.d that answers 101 keeps package scripts from starting services.
# One that exists already is left alone; ours is removed on exit.
POLICY=/usr/sbin/policy-rc.d
if [ ! -e "$POLICY" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${SUDO[@]}" tee "$POLICY" >/dev/null
  "${SUDO[@]}" chmod 755 "$POLICY"
  trap '"${SUDO[@]}" rm -f "$POLICY"' EXIT
fi

# Another apt-get or dpkg at work holds the package lock: wait for it
# rather than fail.
LOCK_WAIT=(-o DPkg::Lock::Timeout=300)
export DEBIAN_FRONTEND=noninteractive
APT=("${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o Dpkg::Use-Pty=0 "${LOCK_WAIT[@]}"
  --no-install-recommends)
echo "install-deps: installing ${missing[*]} ${missing_opt[*]}"
"${SUDO[@]}" apt-get update -q "${LOCK_WAIT[@]}"
if [ "$build_deps" = 0 ]; then
  echo "install-deps: installing the Build-Depends of debian/control"
  "${APT[@]}" build-dep "$ROOT"
fi
if [ ${#missing[@]} -gt 0 ]; then
  "${APT[@]}" install "${missing[@]}"
fi
if [ ${#missing_opt[@]} -gt 0 ]; then
  "${APT[@]}" install "${missing_opt[@]}" || echo "install-deps: optional packages not installed: ${missing_opt[*]}" >&2
fi
echo "install-deps: done"
