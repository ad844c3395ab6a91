# make demo: set up, install, run the real-data demo (plot in demo-output/).
# make test: set up, install, run every test (R and C++) and R CMD check;
#            the last line reads "N passed, N failed, N skipped".
# make check: R CMD build, then R CMD check --no-manual on the tarball.
# make check-memory: the tests under sanitizers and valgrind.
# make bench: every benchmark in bench/ (QUICK=1: a short version of each,
#             written to bench/quick/, which git ignores, so that the full
#             results stay); each script writes bench/NAME-results.md,
#             headed by the commit, the date and the machine. The peers
#             they compare with (glmnet, lavaan, psych, Google Benchmark)
#             come with `sh tools/setup.sh bench`; a script without one
#             says so and skips that part. The groups alone:
# make bench-low-level: the low-level interface's drivers and dense kernels
#             (bench/low-level.R, bench/low-level-long-fits.R).
# make bench-fits: pokav()'s fits against optim (bench/fits.R, twice).
# make bench-engine: the fused pass, the incomplete pass and the optimiser
#             (bench/engine.R, fused.R, incomplete-threads.R, optim.R).
# make bench-lasso: the lasso path and the tests after it (bench/lasso.R,
#             lasso-designs.R, lasso-anova.R, lasso-split.R).
# make bench-honest: convergence, vcov at large N, the bootstrap
#             (bench/honest-convergence.R, honest-vcov.R, honest-bootstrap.R).
# make bench-validation: assessment, inference, incomplete responses, the
#             latent law (bench/assessment.R, inference.R, incomplete.R,
#             latent.R, latent-convention.R).
LIB := $(CURDIR)/.lib
R_ENV := R_LIBS=$(LIB) MAKEFLAGS=-j2

.PHONY: setup install demo test check check-memory bench bench-setup bench-low-level bench-fits \
  bench-engine bench-lasso bench-honest bench-validation
# One benchmark at a time: each measures the machine.
.NOTPARALLEL:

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

bench: bench-setup install bench-low-level bench-fits bench-engine bench-lasso bench-honest bench-validation

bench-setup:
	@sh tools/setup.sh bench

bench-low-level: install
	@$(R_ENV) Rscript bench/low-level.R
	@$(R_ENV) Rscript bench/low-level-long-fits.R

bench-fits: install
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 THREADS=1 Rscript bench/fits.R
	@$(R_ENV) OPENBLAS_NUM_THREADS=2 THREADS=2 ROUTE=low_rank CAP=6 RESULTS=fits-threads2-results.md Rscript bench/fits.R

bench-engine: install
	@$(R_ENV) Rscript bench/engine.R
	@$(R_ENV) Rscript bench/fused.R
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 Rscript bench/incomplete-threads.R
	@$(R_ENV) Rscript bench/optim.R

bench-lasso: install
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 Rscript bench/lasso.R
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 Rscript bench/lasso-designs.R
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 Rscript bench/lasso-anova.R
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 Rscript bench/lasso-split.R

bench-honest: install
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 Rscript bench/honest-convergence.R
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 Rscript bench/honest-vcov.R
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 Rscript bench/honest-bootstrap.R

bench-validation: install
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 Rscript bench/assessment.R
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 Rscript bench/inference.R
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 Rscript bench/incomplete.R
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 Rscript bench/latent.R
	@$(R_ENV) OPENBLAS_NUM_THREADS=1 Rscript bench/latent-convention.R

# The tests under AddressSanitizer/UBSan and valgrind (SKIP_VALGRIND=1 for
# the sanitizers only).
check-memory: setup
	@sh tools/check-memory.sh
