#!/bin/sh
# Builds the package tarball and runs R CMD check --no-manual on it, as CRAN
# would on a source package; fails when the check reports an ERROR or a
# WARNING. The NOTEs it gives are explained in the README. Everything,
# including 00check.log, stays in build/check/.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
work="$top/build/check"
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
if ! R CMD build "$top" > build.log 2>&1; then
    cat build.log
    exit 1
fi
# psychTools is only suggested (for the demo); without it the check still runs.
# The limit on cores keeps the examples and tests at two threads at most.
_R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_LIMIT_CORES_=true MAKEFLAGS=-j2 R CMD check --no-manual pokav_*.tar.gz > check.log 2>&1
checked=$?
grep -E "(NOTE|WARNING|ERROR)$" check.log | sed 's/^/  /'
status=$(grep "^Status:" check.log)
echo "R CMD check: ${status:-no status line, see $work/check.log}"
if [ $checked -ne 0 ] || ! printf '%s\n' "$status" | grep -q "^Status: \(OK\|[0-9]* NOTEs\?\)$"; then
    sed -n '/WARNING$\|ERROR$/,/^\* /p' "$work/pokav.Rcheck/00check.log" 2>/dev/null | head -60
    exit 1
fi
