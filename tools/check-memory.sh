#!/bin/sh
# Runs the R tests and the optimiser's C++ tests under AddressSanitizer with
# UndefinedBehaviorSanitizer, then under valgrind's memcheck (skipped with
# SKIP_VALGRIND=1). Fails on any sanitizer report, any invalid access or use
# of uninitialised values, and any definite leak whose stack passes through
# our code.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

# The sanitized build uses a copy of the sources, so that its objects never
# mix with those of the regular build in src/.
tar -C "$top" --exclude=.lib --exclude=.git --exclude='*.o' --exclude='*.so' --exclude='*.d' \
    --exclude=tests/cpp/build -cf - . | tar -C "$work" -xf -
mkdir -p "$work/lib-asan" "$work/lib"

# Each R run goes in processes side by side, up to three, which share the
# suite's files out between them: a single process under valgrind takes
# most of the checks' time, with the other cores idle.
shards=$(nproc 2>/dev/null || echo 1)
[ "$shards" -gt 3 ] && shards=3

# Runs the suite in $shards processes, each started by the command given
# (run-r-tests.R's arguments follow it), and prints their outputs in turn;
# fails if any process did. The counts land in $work/counts-$1.
run_suite() {
    name=$1
    shift
    mkdir -p "$work/claims-$name"
    pids=""
    for s in $(seq 1 "$shards"); do
        "$@" "$top/tests/testthat" "$work/counts-$name" "$work/claims-$name" > "$work/$name-$s.out" 2>&1 &
        pids="$pids $!"
    done
    status=0
    for pid in $pids; do wait "$pid" || status=1; done
    cat "$work/$name"-*.out
    return $status
}
cat > "$work/Makevars-asan" <<EOV
CXX17FLAGS = -g -O1 $sanitize
LDFLAGS = $sanitize
EOV

echo "== R tests under AddressSanitizer and UndefinedBehaviorSanitizer"
R_MAKEVARS_USER="$work/Makevars-asan" R CMD INSTALL --no-test-load --no-docs \
    --library="$work/lib-asan" "$work" > "$work/install-asan.log" 2>&1 \
    || { cat "$work/install-asan.log"; exit 1; }
run_suite asan env LD_PRELOAD="$(g++ -print-file-name=libasan.so)" \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    R_LIBS="$work/lib-asan" Rscript "$top/tools/run-r-tests.R"
awk '{p += $1; f += $2; s += $3} END {printf "%d passed, %d failed, %d skipped\n", p, f, s; exit (f > 0)}' "$work/counts-asan"

if [ -f "$top/tests/cpp/CMakeLists.txt" ]; then
    echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
    cmake -S "$top/tests/cpp" -B "$work/cpp-asan" -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS="$sanitize" > "$work/cpp-asan.log" 2>&1 \
        && cmake --build "$work/cpp-asan" -j2 >> "$work/cpp-asan.log" 2>&1 \
        || { cat "$work/cpp-asan.log"; exit 1; }
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 "$work/cpp-asan/engine_tests" > "$work/cpp-asan.out" 2>&1 \
        || { cat "$work/cpp-asan.out"; exit 1; }
    tail -n 3 "$work/cpp-asan.out"
fi

[ "${SKIP_VALGRIND:-0}" = 1 ] && exit 0

echo "== R tests under valgrind memcheck"
R CMD INSTALL --preclean --no-test-load --no-docs --library="$work/lib" "$work" > "$work/install.log" 2>&1 \
    || { cat "$work/install.log"; exit 1; }
# The reference BLAS keeps optimised kernels' benign reads out of the report.
# Only definite leaks count: the fused pass's threads (and OpenBLAS's) stay alive until R exits, and
# their thread blocks show as possibly lost. One log per process.
run_suite vg env LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/blas R_LIBS="$work/lib" \
    R -d "valgrind --error-exitcode=99 --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite --suppressions=$top/tools/valgrind.supp --log-file=$work/valgrind-%p.log" \
    --vanilla --slave -e "source('$top/tools/run-r-tests.R')" --args \
    || { echo "valgrind reported errors:"; grep -A20 "Invalid\|uninitialised" "$work"/valgrind-*.log | head -100; exit 1; }
awk '{p += $1; f += $2; s += $3} END {printf "%d passed, %d failed, %d skipped\n", p, f, s; exit (f > 0)}' "$work/counts-vg"
for log in "$work"/valgrind-*.log; do
    if awk '/definitely lost in/ {block = 1; text = ""} block {text = text $0 "\n"} /^==[0-9]+== $/ {if (block && text ~ /pokav\.so/) {print text; found = 1}; block = 0} END {exit !found}' "$log"; then
        echo "definite leaks in pokav"; exit 1
    fi
    grep "ERROR SUMMARY" "$log" | tail -n 1
done

if [ -f "$top/tests/cpp/CMakeLists.txt" ]; then
    echo "== C++ tests under valgrind memcheck"
    cmake -S "$top/tests/cpp" -B "$work/cpp" -DCMAKE_BUILD_TYPE=Debug > "$work/cpp.log" 2>&1 \
        && cmake --build "$work/cpp" -j2 >> "$work/cpp.log" 2>&1 || { cat "$work/cpp.log"; exit 1; }
    valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
        "$work/cpp/engine_tests" > "$work/cpp-vg.out" 2>&1 || { cat "$work/cpp-vg.out"; exit 1; }
    tail -n 3 "$work/cpp-vg.out"
fi
echo "memory checks passed"
