#!/usr/bin/env bash
# A user's plain build, without a preset or a build type, is optimised and
# does not turn warnings into errors: configures the source tree into a
# scratch directory (the plug-in and host only) and reads what the compiler
# would be given.
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake -S "$source_dir" -B "$scratch" -G Ninja -DVELMAR_BUILD_TESTS=OFF >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log"; exit 1; }
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$scratch/CMakeCache.txt" ||
  { echo "a plain build is not a Release build:"; grep '^CMAKE_BUILD_TYPE' "$scratch/CMakeCache.txt"; exit 1; }
command=$(grep -m1 '"command"' "$scratch/compile_commands.json")
case "$command" in *" -O3 "*|*" -O2 "*) ;; *) echo "no optimisation in: $command"; exit 1 ;; esac
case "$command" in *-Werror*) echo "warnings are errors in a plain build: $command"; exit 1 ;; esac
echo "plain build: Release, optimised, warnings not errors"
