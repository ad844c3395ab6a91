#!/bin/sh
# Installs what a fresh Debian 12 machine lacks for building, testing and
# running pokav; skips everything that is already there. `setup.sh bench`
# adds the peers that only the benchmarks compare with (their scripts skip
# a comparison whose peer is missing).
set -eu

packages="r-base-dev r-cran-rcpp r-cran-rcpparmadillo r-cran-rcppprogress r-cran-testthat
libopenblas0-pthread libblas3 g++ make cmake libgtest-dev valgrind r-cran-psychtools
r-cran-gparotation"
if [ "${1:-}" = bench ]; then
    packages="$packages libbenchmark-dev r-cran-glmnet r-cran-lavaan r-cran-psych"
fi

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    echo "Installing Debian packages:$missing"
    if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
fi
