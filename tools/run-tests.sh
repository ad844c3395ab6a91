#!/bin/sh
# Runs the R tests, the C++ tests and R CMD check on the built tarball (one
# test: no ERROR and no WARNING; SKIP_CHECK=1 skips it) and ends with one
# summary line totalling them; exits non-zero when a test failed.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
counts=$(mktemp)
trap 'rm -f "$counts"' EXIT

Rscript "$top/tools/run-r-tests.R" "$top/tests/testthat" "$counts"

if [ -f "$top/tests/cpp/CMakeLists.txt" ]; then
    build="$top/tests/cpp/build"
    if cmake -S "$top/tests/cpp" -B "$build" -DCMAKE_BUILD_TYPE=Release > "$build.log" 2>&1 \
        && cmake --build "$build" -j2 >> "$build.log" 2>&1; then
        out=$("$build/engine_tests" 2>&1)
        printf '%s\n' "$out"
        passed=$(printf '%s\n' "$out" | sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p')
        failed=$(printf '%s\n' "$out" | sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p')
        skipped=$(printf '%s\n' "$out" | sed -n 's/^\[  SKIPPED \] \([0-9]*\) test.*/\1/p')
        echo "${passed:-0} ${failed:-0} ${skipped:-0}" >> "$counts"
    else
        cat "$build.log"
        echo "0 1 0" >> "$counts"
    fi
fi

if [ "${SKIP_CHECK:-0}" = 1 ]; then
    echo "0 0 1" >> "$counts"
elif sh "$top/tools/check.sh"; then
    echo "1 0 0" >> "$counts"
else
    echo "0 1 0" >> "$counts"
fi

awk '{p += $1; f += $2; s += $3} END {printf "%d passed, %d failed, %d skipped\n", p, f, s; exit (f > 0)}' "$counts"
