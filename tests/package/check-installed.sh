#!/usr/bin/env bash
# Checks an installed Velmar the way its users meet it:
#
#   check-installed.sh PREFIX VERSION              an installation, e.g. /usr
#   check-installed.sh --install BUILD_DIR VERSION  BUILD_DIR installed afresh
#
# The installed velmar groups the installed examples to their recorded
# responses; a tiny C host is built against the installed header through the
# CMake package (find_package(Velmar VERSION EXACT), Velmar::Plugin) and again
# through pkg-config (whose version must be VERSION too), and each groups
# every example to its recorded responses. --install puts BUILD_DIR into a
# scratch prefix with cmake --install first. The scratch directory is removed
# afterwards, and kept when a check fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage="usage: check-installed.sh PREFIX VERSION | check-installed.sh --install BUILD_DIR VERSION"
[ $# -eq 2 ] || [ $# -eq 3 ] || { echo "$usage" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/velmar-installed.XXXXXX")

fail() {
  echo "check-installed: FAILED: $*" >&2
  echo "check-installed: the builds and logs are kept in $work" >&2
  exit 1
}

if [ "$1" = "--install" ]; then
  [ $# -eq 3 ] || { echo "$usage" >&2; exit 2; }
  prefix=$work/prefix version=$3
  cmake --install "$2" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    fail "cmake --install $2: $(tail -5 "$work/install.log")"
else
  [ $# -eq 2 ] || { echo "$usage" >&2; exit 2; }
  prefix=$1 version=$2
fi
examples=$prefix/share/velmar/examples
[ -f "$examples/apc.requests.jsonl" ] || fail "no installed examples in $examples"
cat "$examples"/*.requests.jsonl >"$work/requests.jsonl"
cat "$examples"/*.responses.jsonl >"$work/expected.jsonl"

# Groups the examples with a program and compares every response.
expect_examples() {
  local what=$1
  shift
  "$@" <"$work/requests.jsonl" >"$work/responses.jsonl" 2>"$work/errors.log" ||
    fail "$what failed: $(tail -5 "$work/errors.log")"
  cmp -s "$work/expected.jsonl" "$work/responses.jsonl" ||
    fail "$what: responses differ from the recorded ones: $(diff "$work/expected.jsonl" "$work/responses.jsonl" | head -5)"
  echo "check-installed: $what: $(wc -l <"$work/responses.jsonl") responses as recorded"
}

expect_examples "the installed velmar group" "$prefix/bin/velmar" group --quiet --jobs 2

cmake -S "$here" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DVELMAR_VERSION="$version" \
  >"$work/cmake.log" 2>&1 || fail "configuring the tiny host with find_package(Velmar $version): $(tail -15 "$work/cmake.log")"
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || fail "building the tiny host through CMake: $(tail -15 "$work/cmake.log")"
expect_examples "the tiny C host built through CMake" "$work/cmake/tiny_host"

# pkg-config searches the prefix's own directory first (lib/<multiarch>/pkgconfig on Debian).
pc_file=$(find "$prefix/lib" -maxdepth 3 -path '*/pkgconfig/velmar.pc' -print -quit)
[ -n "$pc_file" ] || fail "no velmar.pc under $prefix/lib"
export PKG_CONFIG_PATH=$(dirname "$pc_file")${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}
pc_version=$(pkg-config --modversion velmar) || fail "pkg-config finds no velmar in $PKG_CONFIG_PATH"
[ "$pc_version" = "$version" ] || fail "pkg-config says velmar $pc_version, expected $version"
demo=$(pkg-config --variable=demodir velmar)
# shellcheck disable=SC2046 # the flags are words
cc -std=c99 -Wall -Wextra -Werror -pedantic -DVELMAR_DEMO_DATA_DIR="\"$demo\"" -o "$work/tiny_host_pkgconfig" \
  "$here/tiny_host.c" $(pkg-config --cflags --libs velmar) 2>"$work/cc.log" ||
  fail "building the tiny host through pkg-config: $(tail -15 "$work/cc.log")"
expect_examples "the tiny C host built through pkg-config" "$work/tiny_host_pkgconfig"
rm -rf "$work"
