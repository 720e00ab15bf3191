#!/bin/sh
# The firmware's C library guard: the fixture builds as it is, and fails with
# the guard's message once it calls malloc, free and printf directly.
# Usage: libc_guard_test.sh <c++ compiler> <guard header> <fixture>
set -u
cxx=$1 guard=$2 fixture=$3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! "$cxx" -std=c++20 -Wall -Wextra -Werror -include "$guard" -c "$fixture" -o "$out/ok.o" 2>"$out/ok.log"; then
  cat "$out/ok.log"; echo "FAIL: the fixture without C library calls does not build"; exit 1
fi
if "$cxx" -std=c++20 -DCALL_LIBC -include "$guard" -c "$fixture" -o "$out/bad.o" 2>"$out/bad.log"; then
  echo "FAIL: direct calls of malloc, free and printf built"; exit 1
fi
for use in kivo_malloc kivo_free kivo_printf; do
  grep -q "firmware code calls $use instead" "$out/bad.log" || { cat "$out/bad.log"; echo "FAIL: no message naming $use"; exit 1; }
done
echo "PASS"
