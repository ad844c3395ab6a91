# make demo: set up, install, run the real-data demo (plot in demo-output/).
# make test: set up, install, run every test (R and C++) and R CMD check;
#            the last line reads "N passed, N failed, N skipped".
# make check: R CMD build, then R CMD check --no-manual on the tarball.
# make check-memory: the tests under sanitizers and valgrind.
# make bench: the benchmarks of bench/bench.R, bench/lasso.R and
#             bench/lasso-designs.R (QUICK=1 for a short run); writes
#             bench/results.md, bench/lasso-results.md and
#             bench/lasso-designs-results.md.
# make bench-lasso: bench/lasso.R and bench/lasso-designs.R alone.
# make bench-engine: bench/engine.R alone (the fused pass's floor, threads,
#             memory, forks); writes bench/engine-results.md.
# make bench-honest: the convergence, divergence, vcov-at-large-N and
#             bootstrap checks (bench/honest_*.R; results in
#             bench/honest-*-results.md).
LIB := $(CURDIR)/.lib
R_ENV := R_LIBS=$(LIB) MAKEFLAGS=-j2

.PHONY: setup install demo test check check-memory bench bench-fits bench-lasso bench-engine bench-honest

setup:
	@sh tools/setup.sh

install: setup
	@mkdir -p $(LIB)
	@$(R_ENV) R CMD INSTALL --no-docs --library=$(LIB) . > $(LIB)/install.log 2>&1 \
	  || { cat $(LIB)/install.log; exit 1; }

demo: install
	@$(R_ENV) Rscript tools/demo.R

test: install
	@$(R_ENV) sh tools/run-tests.sh

check: setup
	@sh tools/check.sh

bench: install
	@$(R_ENV) Rscript bench/bench.R
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 THREADS=1 Rscript bench/fits.R
	@$(R_ENV) OPENBLAS_NUM_THREADS=2 THREADS=2 ROUTE=low_rank CAP=6 RESULTS=fits-results-threads2.md Rscript bench/fits.R
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 Rscript bench/lasso.R
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 Rscript bench/lasso-designs.R
	@$(R_ENV) Rscript bench/engine.R

bench-fits: install
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 THREADS=1 Rscript bench/fits.R

bench-lasso: install
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 Rscript bench/lasso.R
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 Rscript bench/lasso-designs.R

bench-engine: install
	@$(R_ENV) Rscript bench/engine.R

bench-honest: install
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 Rscript bench/honest_convergence.R
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 Rscript bench/honest_vcov.R
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 Rscript bench/honest_bootstrap.R

# The tests under AddressSanitizer/UBSan and valgrind (SKIP_VALGRIND=1 for
# the sanitizers only).
check-memory: setup
	@sh tools/check-memory.sh
