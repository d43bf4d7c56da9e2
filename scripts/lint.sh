#!/usr/bin/env bash
# Checks that every C++ file is formatted as .clang-format says
# (clang-format-19), then runs clang-tidy-19 with .clang-tidy over the
# program's sources, with the compile database of the sanitizer test build
# (configured here when scripts/test.sh has not done it yet).
#
# Usage: scripts/lint.sh [--fix-format]
# --fix-format rewrites the files in place instead of failing on them.
set -euo pipefail
cd "$(dirname "$0")/.."
# The MCP clients' node_modules (under tests/) holds other projects' C++.
mapfile -t files < <(find src tests bench fuzz -name node_modules -prune -o \( -name '*.cpp' -o -name '*.hpp' \) -print | sort)
if [ "${1:-}" = --fix-format ]; then
  clang-format-19 -i "${files[@]}"
  exit 0
fi
clang-format-19 --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files as .clang-format says"

build=${VYX_BUILD_DIR:-build/test}
[ -f "$build/compile_commands.json" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVYX_SANITIZE=ON -DVYX_TESTS=ON >/dev/null
# The database holds g++'s flags; clang-tidy skips the warning options it
# does not know.
run-clang-tidy-19 -p "$build" -quiet -j "$(nproc)" -extra-arg=-Wno-unknown-warning-option \
  "$PWD/src/" >"$build/clang-tidy.log" 2>&1 || {
  grep -E 'warning:|error:' "$build/clang-tidy.log" | sort -u
  echo "clang-tidy: findings above (whole output in $build/clang-tidy.log)"
  exit 1
}
echo "clang-tidy: no findings in src/"
